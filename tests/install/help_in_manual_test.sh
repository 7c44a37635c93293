#!/bin/sh
# Every option and every exit status that kvrate --help lists has its entry in kvrate(1), and
# the page lists none that --help does not: the manual page is where a new option or status
# is described.
# Usage: help_in_manual_test.sh KVRATE PAGE
set -u
kvrate=$1 page=$2
help=$("$kvrate" --help) || { echo "FAIL: kvrate --help failed"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# --help: the options of its option lines ("  -r, --repeat N   what it does"; the words before
# the description) and of its usage lines ("kvrate history [--host NAME] ..."), and the
# statuses of its "Exit status:" block.
{
  printf '%s\n' "$help" | grep -E '^ {2,}-' | sed -E 's/^ +//; s/ {2,}.*//'
  printf '%s\n' "$help" | grep -E '^(Usage:| +kvrate )'
} | grep -Eo -- '(^|[ ,[])--?[A-Za-z][A-Za-z-]*' | sed 's/^[ ,[]//' | sort -u >"$scratch/help-options"
printf '%s\n' "$help" | sed -n '/^Exit status:/,/^$/p' | sed -n 's/^ *\([0-9][0-9]*\) .*/\1/p' |
  sort -u >"$scratch/help-statuses"

# kvrate(1): the options of the items (.It Fl ...) of OPTIONS, and the items of EXIT STATUS.
awk '/^\.Sh /{section=$0} section==".Sh OPTIONS" && /^\.It /{
       for (i = 2; i < NF; i++) if ($i == "Fl") { o = $(i + 1); gsub(/\\/, "", o); print "-" o } }' \
  "$page" | sort -u >"$scratch/page-options"
awk '/^\.Sh /{section=$0} section==".Sh EXIT STATUS" && /^\.It [0-9]+$/{print $2}' "$page" |
  sort -u >"$scratch/page-statuses"

status=0
# missing LISTED-IN LACKING WHAT A B HINT: what list A has and list B lacks.
missing() {
  for item in $(comm -23 "$4" "$5"); do
    echo "FAIL: $2 lacks the $3 $item that $1 lists: $6"
    status=1
  done
}
missing "kvrate --help" "kvrate(1)" option "$scratch/help-options" "$scratch/page-options" \
  "add an '.It Fl ...' entry for it under OPTIONS in $page"
missing "kvrate(1)" "kvrate --help" option "$scratch/page-options" "$scratch/help-options" \
  "add it to --help, or take it out of $page"
missing "kvrate --help" "kvrate(1)" "exit status" "$scratch/help-statuses" \
  "$scratch/page-statuses" "add an '.It N' entry for it under EXIT STATUS in $page"
missing "kvrate(1)" "kvrate --help" "exit status" "$scratch/page-statuses" \
  "$scratch/help-statuses" "add it to the statuses of --help, or take it out of $page"
[ -s "$scratch/help-options" ] && [ -s "$scratch/help-statuses" ] ||
  { echo "FAIL: no option or no status read from kvrate --help"; status=1; }
[ $status -eq 0 ] && echo "kvrate(1) has the $(wc -l <"$scratch/help-options") option names and" \
  "$(wc -l <"$scratch/help-statuses") exit statuses of kvrate --help"
exit $status
