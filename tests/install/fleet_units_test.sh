#!/bin/sh
# The fleet's examples as make install put them: kirvello.service and kirvello.timer pass
# systemd-analyze verify (with the installed kvrate and manual page) and the service's
# sandbox scores 2.0 or better on systemd-analyze security; the service may make the system
# calls of the 32-bit test program; kirvello.sysusers makes the user the service runs as.
# Usage: fleet_units_test.sh ROOT PREFIX SCRATCH ARCH (ROOT: the installed tree of PREFIX; ARCH
# the architecture it is built for, which uname does not tell under an emulator)
set -u
root=$1 prefix=$2 scratch=$3 arch=$4
fail() { echo "FAIL: $*"; exit 1; }
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is missing (Debian's systemd package has it)"
  exit 77
fi
examples=$root/share/doc/kirvello-lite/examples
rm -rf "$scratch"
mkdir -p "$scratch/units" "$scratch/sysroot/etc"

# The units check the programs they name: the one kvrate in the tree, not yet at its prefix.
sed "s|^ExecStart=$prefix/bin/kvrate |ExecStart=$root/bin/kvrate |" "$examples/kirvello.service" \
  >"$scratch/units/kirvello.service"
grep -q "^ExecStart=$root/bin/kvrate " "$scratch/units/kirvello.service" ||
  fail "kirvello.service does not start $prefix/bin/kvrate"
cp "$examples/kirvello.timer" "$scratch/units/"
said=$(MANPATH=$root/share/man systemd-analyze verify "$scratch/units/kirvello.service" \
  "$scratch/units/kirvello.timer" 2>&1)
status=$?
[ "$status" -eq 0 ] && [ -z "$said" ] || fail "systemd-analyze verify (status $status): $said"
echo "systemd-analyze verify: clean"

score=$(systemd-analyze security --offline=yes --threshold=20 "$scratch/units/kirvello.service" 2>&1)
status=$?
printf '%s\n' "$score" | grep 'Overall exposure level'
[ "$status" -eq 0 ] || { printf '%s\n' "$score" | grep '✗'; fail "the service scores above 2.0"; }

case $arch in
  amd64 | i386) architectures="native x86" ;;
  *) architectures="native arm" ;;
esac
grep -qx "SystemCallArchitectures=$architectures" "$examples/kirvello.service" ||
  fail "kirvello.service does not allow the calls of $architectures"

systemd-sysusers --root="$scratch/sysroot" "$examples/kirvello.sysusers" ||
  fail "systemd-sysusers refused kirvello.sysusers"
user=$(grep '^kirvello:' "$scratch/sysroot/etc/passwd") || fail "kirvello.sysusers made no user"
case "$user" in
  *:/var/lib/kirvello:/usr/sbin/nologin) ;;
  *) fail "the user kirvello is $user, not one of /var/lib/kirvello without a shell" ;;
esac
grep -q '^kirvello:' "$scratch/sysroot/etc/group" || fail "kirvello.sysusers made no group"
grep -qx 'User=kirvello' "$examples/kirvello.service" || fail "the service runs as another user"
echo "kirvello.sysusers makes $user"
