#!/bin/sh
# A program loads none of the libraries a pattern names: its dynamic section and its loader's
# list (the libraries those load in turn, as ldd shows them) are searched. The program's own
# loader lists them, so that a program of another architecture, run through an emulator,
# is read as well as one of this machine.
# Usage: needed_libraries_test.sh PROGRAM PATTERN
set -u
program=$1
pattern=$2
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
loader=$(readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
[ -n "$loader" ] || { echo "no program interpreter read from $program"; exit 1; }
loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$loader" "$program") ||
  { echo "$loader could not list the libraries of $program"; exit 1; }
[ -n "$needed" ] || { echo "no NEEDED entry read from $program"; exit 1; }
if printf '%s\n%s\n' "$needed" "$loaded" | grep -E "$pattern"; then
  echo "FAIL: $program loads a library that matches $pattern"
  exit 1
fi
echo "$program loads:" $needed
