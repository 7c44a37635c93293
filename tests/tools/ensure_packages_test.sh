#!/bin/sh
# tools/ensure-packages against stand-ins of apt-get, apt-cache, dpkg-query and id that answer
# as Debian 12's do (the removal case is the one of g++-multilib against an arm64 cross
# compiler): nothing missing does nothing; a user is told the exact apt-get line; root installs
# with --no-remove; an install that would remove a package installs nothing and names each
# package it would remove and why.
# Usage: ensure_packages_test.sh ENSURE-PACKAGES SCRATCH-DIR
set -u
ensure=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin"
fail() { echo "FAIL: $*"; exit 1; }

# The stand-ins read the case from files in $scratch: installed (the packages this machine
# has, "NAME|Provides|Conflicts" a line), simulation (what apt-get -s prints), candidates
# ("NAME|Conflicts" of the packages apt could install); apt-get writes its calls to calls.
cat >"$scratch/bin/dpkg-query" <<'EOF'
#!/bin/sh
package=$3
line=$(grep "^$package|" "$FAKE/installed") || exit 1
case "$2" in
  *Status*) printf 'install ok installed' ;;
  *Provides*) echo "$line" | cut -d'|' -f2 ;;
  *Conflicts*) echo "$line" | cut -d'|' -f3 ;;
esac
EOF
cat >"$scratch/bin/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE/calls"
case " $* " in *" -s "*) cat "$FAKE/simulation" ;; esac
EOF
cat >"$scratch/bin/apt-cache" <<'EOF'
#!/bin/sh
line=$(grep "^$3|" "$FAKE/candidates") || exit 100
echo "Package: $3"
echo "Conflicts: $(echo "$line" | cut -d'|' -f2)"
EOF
printf '#!/bin/sh\necho "$FAKE_UID"\n' >"$scratch/bin/id"
chmod +x "$scratch/bin/"*

# run UID PACKAGES INSTALLED SIMULATION CANDIDATES: the case's files, then ensure-packages.
run() {
  printf '%b' "$3" >"$scratch/installed"
  printf '%b' "$4" >"$scratch/simulation"
  printf '%b' "$5" >"$scratch/candidates"
  : >"$scratch/calls"
  out=$(PATH="$scratch/bin:$PATH" FAKE="$scratch" FAKE_UID=$1 PACKAGES=$2 "$ensure" 2>&1)
  status=$?
  calls=$(cat "$scratch/calls")
}
expect() {  # expect CASE STATUS TEXT: the status, and TEXT in what it printed
  [ "$status" -eq "$2" ] || fail "$1: status $status, not $2; it printed: $out"
  printf '%s\n' "$out" | grep -qF -- "$3" || fail "$1: no \"$3\" in: $out"
}
installs() { printf '%s\n' "$calls" | grep -v -- ' -s ' | grep -q '^install'; }

run 1000 "cmake make" 'cmake||\nmake||\n' '' ''
[ "$status" -eq 0 ] && [ -z "$out$calls" ] ||
  fail "all installed: status $status, printed \"$out\", apt-get called \"$calls\""

simple='Inst hello (2.10-3 Debian:12.5/stable [amd64])\nConf hello (2.10-3 Debian:12.5/stable [amd64])\n'
run 1000 "cmake hello" 'cmake||\n' "$simple" 'hello|\n'
expect "a user" 1 \
  "sudo apt-get update && sudo apt-get install -y --no-install-recommends --no-remove hello"
installs && fail "a user: apt-get installed: $calls"

run 0 "cmake hello" 'cmake||\n' "$simple" 'hello|\n'
expect "root" 0 "Installing: hello"
printf '%s\n' "$calls" | grep -qx 'update -qq' || fail "root: no apt-get update in: $calls"
printf '%s\n' "$calls" |
  grep -qx 'install -y --no-install-recommends --no-remove hello -qq' ||
  fail "root: not installed with --no-remove: $calls"

# g++-multilib needs gcc-multilib, whose Conflicts name the cross compiler apt would install.
multilib='The following packages will be REMOVED:\n  g++-multilib gcc-multilib\n'
multilib="${multilib}Remv g++-multilib [4:12.2.0-3]\nRemv gcc-multilib [4:12.2.0-3]\n"
multilib="${multilib}Inst gcc-12-aarch64-linux-gnu (12.2.0-14cross1 Debian:12.5/stable [amd64])\n"
multilib="${multilib}Inst g++-aarch64-linux-gnu (4:12.2.0-3 Debian:12.5/stable [amd64])\n"
run 0 "g++-aarch64-linux-gnu" \
  'g++-multilib||\ngcc-multilib||gcc-12-aarch64-linux-gnu, gcc-12-i686-linux-gnu (<< 13)\n' \
  "$multilib" 'gcc-12-aarch64-linux-gnu|\ng++-aarch64-linux-gnu|\n'
expect "a removal" 1 "Installing g++-aarch64-linux-gnu would remove packages this machine has"
expect "a removal" 1 "gcc-multilib: it conflicts with gcc-12-aarch64-linux-gnu, to be installed"
expect "a removal" 1 "g++-multilib: it needs another package named here, which would be removed"
installs && fail "a removal: apt-get installed: $calls"

# The conflict declared by the package to be installed, against what the old one provides.
run 0 "mail-new" 'mail-old|mail-transport-agent|\n' \
  'Remv mail-old [1.0]\nInst mail-new (2.0 Debian:12.5/stable [amd64])\n' \
  'mail-new|mail-transport-agent (<< 1:0)\n'
expect "a removal by what it provides" 1 "mail-old: it conflicts with mail-new, to be installed"
installs && fail "a removal by what it provides: apt-get installed: $calls"
echo "ensure-packages installs only with --no-remove and stops on a removal, naming it"
