#!/bin/sh
# make install DESTDIR=SCRATCH from the build folder, and the tree it leaves: the five programs
# side by side in lib/kirvello/, relative links to kvlite and kvrate in bin/, the manual pages,
# the completion, the documentation and the examples naming the installed kvrate.
# Usage: install_tree_test.sh SOURCE BUILD PREFIX SCRATCH
set -u
source=$1 build=$2 prefix=$3 scratch=$4
rm -rf "$scratch"
# A folder the machine has already, with a page of another program: make uninstall keeps both.
mkdir -p "$scratch$prefix/share/man/man1"
echo '.TH OTHER 1' >"$scratch$prefix/share/man/man1/other.1"
fail() { echo "FAIL: $*"; exit 1; }

make -s -C "$source" install BUILD="$build" PREFIX="$prefix" DESTDIR="$scratch" \
  >"$scratch.log" 2>&1 || { cat "$scratch.log"; fail "make install DESTDIR=$scratch failed"; }
root=$scratch$prefix

for program in kvlite kvrate kv1.exe kv2.exe kv34.exe; do
  [ -f "$root/lib/kirvello/$program" ] && [ -x "$root/lib/kirvello/$program" ] ||
    fail "lib/kirvello/$program is not an executable file"
done
for program in kvlite kvrate; do
  [ -L "$root/bin/$program" ] || fail "bin/$program is not a link"
  target=$(readlink "$root/bin/$program")
  [ "$target" = "../lib/kirvello/$program" ] ||
    fail "bin/$program points to $target, not to ../lib/kirvello/$program"
done
for page in kvlite.1 kvrate.1 kv1.exe.1; do
  [ -f "$root/share/man/man1/$page" ] || fail "no manual page share/man/man1/$page"
done
for page in kv2.exe.1 kv34.exe.1; do
  [ "$(readlink "$root/share/man/man1/$page")" = kv1.exe.1 ] ||
    fail "share/man/man1/$page is not a link to kv1.exe.1"
done
[ -f "$root/share/bash-completion/completions/kvrate" ] || fail "no completion of kvrate"
# The README and docs/ as in the source, uncompressed, so that their links resolve.
[ -f "$root/share/doc/kirvello-lite/README.md" ] || fail "no share/doc/kirvello-lite/README.md"
for doc in method.md kvrate-json.md kvrate-history.md fleets.md design.md install.md; do
  [ -f "$root/share/doc/kirvello-lite/docs/$doc" ] || fail "no share/doc/kirvello-lite/docs/$doc"
done
examples=$root/share/doc/kirvello-lite/examples
grep -q "^ExecStart=$prefix/bin/kvrate " "$examples/kirvello.service" ||
  fail "kirvello.service does not start $prefix/bin/kvrate"
grep -q "^OnCalendar=" "$examples/kirvello.timer" || fail "kirvello.timer has no OnCalendar"
grep -q " kirvello $prefix/bin/kvrate " "$examples/kirvello.cron" ||
  fail "kirvello.cron does not run $prefix/bin/kvrate"
for example in kirvello.sysusers kirvello.rules.yml; do
  [ -f "$examples/$example" ] || fail "no example $example"
done
unexpected=$(find "$scratch" ! -type d ! -path "$root/*")
[ -z "$unexpected" ] || fail "installed outside $prefix: $unexpected"
echo "installed under $root:"
(cd "$root" && find . ! -type d | sort)
