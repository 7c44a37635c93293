#!/bin/sh
# The Debian package, built as make deb builds it: what it holds (dpkg-deb --contents), the
# documents the manual pages name under the names they give, its version, computed dependencies
# and Built-Using, and lintian on its .changes (the .deb and .buildinfo beside it), which must
# report no error.
# Usage: package_test.sh SOURCE SCRATCH KVRATE (the built kvrate, for the version)
set -u
source=$1 scratch=$2 kvrate=$3
fail() { echo "FAIL: $*"; exit 1; }
for tool in dpkg-buildpackage dh dpkg-deb lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (make test installs dpkg-dev, debhelper and lintian)"
    exit 77
  fi
done
rm -rf "$scratch"
# What the package holds and what lintian says of it is checked here, not how its code is
# optimised: noopt (a standard build option) builds it in about two thirds of the time. The
# test programs keep their own flags either way.
deb=$(DEB_BUILD_OPTIONS=noopt "$source/tools/make-deb" "$scratch") || fail "make-deb failed"
echo "built $deb"

contents=$(dpkg-deb --contents "$deb") || fail "dpkg-deb --contents failed"
has() {
  printf '%s\n' "$contents" | grep -Eq -- "$1" || fail "the package lacks $2"
}
for program in kvlite kvrate kv1.exe kv2.exe kv34.exe; do
  has "^-rwxr-xr-x root/root .* \./usr/lib/kirvello/$program\$" "usr/lib/kirvello/$program"
done
for program in kvlite kvrate; do
  has "^lrwxrwxrwx .* \./usr/bin/$program -> \.\./lib/kirvello/$program\$" "the link usr/bin/$program"
done
for page in kvlite kvrate kv1.exe; do
  has " \./usr/share/man/man1/$page\.1\.gz\$" "the manual page $page(1)"
done
for page in kv2.exe kv34.exe; do
  has " \./usr/share/man/man1/$page\.1\.gz -> kv1\.exe\.1\.gz\$" "the manual page $page(1)"
done
has " \./usr/share/bash-completion/completions/kvrate\$" "kvrate's completion"
for example in kirvello.service kirvello.timer kirvello.cron; do
  has " \./usr/share/doc/kirvello-lite/examples/$example\$" "the example $example"
done
has " \./usr/share/doc/kirvello-lite/copyright\$" "its copyright file"
has " \./usr/lib/sysusers\.d/kirvello-lite\.conf\$" "the declared user of the service"
# Every document a manual page names (".Pa NAME.md"), where the page says: docs/ of the folder.
for doc in $(grep -oh 'Pa [a-z\\-]*\.md' "$source"/man/*.1 | sed 's/^Pa //; s/\\//g' | sort -u); do
  has " \./usr/share/doc/kirvello-lite/docs/$doc\$" "docs/$doc, which a manual page names"
done
has " \./usr/share/doc/kirvello-lite/README\.md\$" "the README, uncompressed beside docs/"
service=$(dpkg-deb --fsys-tarfile "$deb" |
  tar -xOf - ./usr/share/doc/kirvello-lite/examples/kirvello.service)
printf '%s\n' "$service" | grep -q '^ExecStart=/usr/bin/kvrate ' ||
  fail "kirvello.service does not start /usr/bin/kvrate"

version=$(dpkg-deb -f "$deb" Version)
programs=$("$kvrate" --version | sed -n 's/^kvrate (Kirvello Lite) //p')
[ "$version" = "$programs" ] ||
  fail "the package is version $version, the programs say $programs (debian/changelog)"
changes=${deb%.deb}.changes
[ -f "$changes" ] && [ -f "${deb%.deb}.buildinfo" ] ||
  fail "no .changes and .buildinfo beside $deb"
# kv34.exe holds the static C library: the source of the package that has it, with its version.
built_using=$(dpkg-deb -f "$deb" Built-Using)
echo "Built-Using: $built_using"
printf '%s\n' "$built_using" | grep -Eq '(^|, )(glibc|cross-toolchain-base) \(= [^)]+\)' ||
  fail "Built-Using names no source of the C library"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libncursesw6 libsqlite3-0 libstdc++6; do
  printf '%s\n' "$depends" | grep -q "$library" || fail "Depends lacks $library"
done

# Every tag down to the pedantic ones is shown; the overridden ones (debian/*.lintian-overrides,
# each with its reason) are not shown, since lintian then counts them as reported.
tags=$(lintian --fail-on error --display-level '>=pedantic' "$changes" 2>&1)
status=$?
echo "lintian (status $status):"
printf '%s\n' "$tags" | grep -v '^running with root privileges'
[ "$status" -eq 0 ] || fail "lintian reports an error (above)"
echo "lintian reports no error"
