#!/bin/sh
# The installed programs run through their links in bin/ from another folder, and find the
# test programs beside their executable: one rating of a short VELO*16 pass, and the version.
# Usage: installed_programs_test.sh ROOT (the installed prefix inside the scratch tree)
set -u
root=$1
fail() { echo "FAIL: $*"; exit 1; }
elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"' EXIT
cd "$elsewhere" || exit 1

out=$(NO_COLOR=1 "$root/bin/kvrate" --quiet --no-history --only 16 --seconds 0.5 </dev/null)
status=$?
echo "bin/kvrate --quiet --no-history --only 16 --seconds 0.5: status $status, output:"
echo "$out"
[ "$status" -eq 0 ] || fail "bin/kvrate ended with status $status"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "not one line of output"
# A pass the machine disturbed is named after the rating.
printf '%s\n' "$out" | grep -Eq '^VELO\*16 [0-9]+(\.[0-9])? MIPS(; 1 of 1 pass disturbed)?$' ||
  fail "the line is not one VELO*16 rating"

version=$("$root/bin/kvlite" V </dev/null)
status=$?
echo "bin/kvlite V: status $status, output: $version"
[ "$status" -eq 0 ] || fail "bin/kvlite V ended with status $status"
rate_version=$("$root/bin/kvrate" --version | sed -n 's/^kvrate (Kirvello Lite) //p')
[ "$version" = "Kirvello Lite version $rate_version" ] ||
  fail "kvlite V says '$version', kvrate --version says $rate_version"
[ -z "$(ls -A "$elsewhere")" ] || fail "the programs wrote into the current folder"
