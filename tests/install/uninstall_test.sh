#!/bin/sh
# make uninstall DESTDIR=SCRATCH removes every file, link and folder of Kirvello Lite's own
# that make install put there.
# Usage: uninstall_test.sh SOURCE BUILD SCRATCH
set -u
source=$1 build=$2 scratch=$3
make -s -C "$source" uninstall BUILD="$build" DESTDIR="$scratch" >/dev/null ||
  { echo "FAIL: make uninstall failed"; exit 1; }
left=$(find "$scratch" ! -type d; find "$scratch" -type d -name '*kirvello*')
if [ -n "$left" ]; then
  echo "FAIL: left after make uninstall:"
  echo "$left"
  exit 1
fi
echo "nothing of Kirvello Lite is left under $scratch"
