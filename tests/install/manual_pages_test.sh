#!/bin/sh
# The manual pages: each shown by man without a warning, with a NAME section that lexgrog
# reads, clean under mandoc's lint where it is installed, and naming the programs' version.
# Usage: manual_pages_test.sh MANDIR KVRATE
set -u
mandir=$1 kvrate=$2
status=0
version=$("$kvrate" --version | sed -n 's/^kvrate (Kirvello Lite) //p')
for page in "$mandir"/*.1; do
  name=$(basename "$page")
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAIL: man --warnings -l $name:"
    echo "$warnings"
    status=1
  fi
  if ! names=$(lexgrog "$page"); then
    echo "FAIL: lexgrog finds no NAME section in $name: $names"
    status=1
  else
    echo "$names"
  fi
  if command -v mandoc >/dev/null; then
    if ! lint=$(mandoc -Tlint -W warning "$page" 2>&1); then
      echo "FAIL: mandoc -Tlint -W warning $name:"
      echo "$lint"
      status=1
    fi
  else
    echo "mandoc is not installed: its lint of $name is left out"
  fi
  grep -q "^\.Os \"Kirvello Lite $version\"\$" "$page" ||
    { echo "FAIL: $name does not give the version $version in .Os"; status=1; }
done
exit $status
