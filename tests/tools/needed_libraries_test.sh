#!/bin/sh
# A program loads none of the libraries a pattern names: its dynamic section and ldd's list
# (the libraries those load in turn) are searched.
# Usage: needed_libraries_test.sh PROGRAM PATTERN
set -u
program=$1
pattern=$2
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
loaded=$(ldd "$program") || { echo "ldd failed on $program"; exit 1; }
[ -n "$needed" ] || { echo "no NEEDED entry read from $program"; exit 1; }
if printf '%s\n%s\n' "$needed" "$loaded" | grep -E "$pattern"; then
  echo "FAIL: $program loads a library that matches $pattern"
  exit 1
fi
echo "$program loads:" $needed
