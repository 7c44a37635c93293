#!/bin/sh
# The example Prometheus rules: promtool check rules, then promtool test rules on series that
# show each alert firing and not firing (kirvello_rules_test.yml).
# Usage: prometheus_rules_test.sh PROGRAM-DIR RULES TESTS (PROGRAM-DIR: where make test unpacks
# promtool; else one on the PATH)
set -u
programs=$1 rules=$2 tests=$3
promtool=$programs/bin/promtool
[ -x "$promtool" ] || promtool=$(command -v promtool) || {
  echo "SKIPPED: promtool is neither unpacked by make test nor installed"
  exit 77
}
"$promtool" check rules "$rules" || { echo "FAIL: promtool check rules $rules"; exit 1; }
"$promtool" test rules "$tests" || { echo "FAIL: promtool test rules $tests"; exit 1; }
