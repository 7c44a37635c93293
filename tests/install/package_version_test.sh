#!/bin/sh
# The Debian package's version, that of the first entry of debian/changelog, is the project's
# own (CMakeLists.txt's VERSION, which every program and screen shows): its upstream part,
# before a Debian revision, is the same.
# Usage: package_version_test.sh CHANGELOG VERSION
set -u
changelog=$1 version=$2
entry=$(sed -n '1s/^kirvello-lite (\([^)]*\)).*/\1/p' "$changelog")
if [ -z "$entry" ]; then
  echo "FAIL: the first line of $changelog is no entry of kirvello-lite"
  exit 1
fi
upstream=${entry%-*}
if [ "$upstream" != "$version" ]; then
  echo "FAIL: $changelog gives version $entry, the project $version"
  exit 1
fi
echo "the package and the project both have version $version"
