#!/bin/sh
# Every test of the build has exactly one tier label, unit, terminal or program, so that
# `ctest -L unit`, `-L terminal` and `-L program` together run every test once.
# Usage: test_tiers_test.sh BUILD-DIR
set -u
cd "$1" || exit 2
tiered=$(mktemp) || exit 2
trap 'rm -f "$tiered"' EXIT
names() { ctest -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p' | sort; }
for tier in unit terminal program; do names -L "^$tier\$"; done | sort > "$tiered"
status=0
untiered=$(names | comm -23 - "$tiered")
if [ -n "$untiered" ]; then
  printf 'FAIL: tests without a tier label:\n%s\n' "$untiered"
  status=1
fi
twice=$(uniq -d "$tiered")
if [ -n "$twice" ]; then
  printf 'FAIL: tests with more than one tier label:\n%s\n' "$twice"
  status=1
fi
[ "$status" = 0 ] && echo "every test has one tier label"
exit $status
