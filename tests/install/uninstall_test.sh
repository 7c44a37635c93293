#!/bin/sh
# make uninstall DESTDIR=SCRATCH removes every file and link that make install put there, and
# every folder it made; the folder that was there before, with another program's page, stays.
# Usage: uninstall_test.sh SOURCE BUILD SCRATCH PREFIX
set -u
source=$1 build=$2 scratch=$3 prefix=$4
make -s -C "$source" uninstall BUILD="$build" DESTDIR="$scratch" >/dev/null ||
  { echo "FAIL: make uninstall failed"; exit 1; }
kept=$scratch$prefix/share/man/man1/other.1
left=$(find "$scratch" -mindepth 1 ! -path "$kept" | while read -r path; do
  case "$kept" in "$path"/*) ;; *) echo "$path" ;; esac
done)
if [ -n "$left" ] || [ ! -f "$kept" ]; then
  echo "FAIL: left after make uninstall, beside $kept:"
  echo "$left"
  exit 1
fi
echo "nothing of Kirvello Lite is left under $scratch; $kept is kept"
