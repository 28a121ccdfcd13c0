#!/usr/bin/env bash
# The README's two commands on a fresh Debian machine that has only `make`
# and a shell: a minimal root made with debootstrap, a clean copy of the
# committed sources in it, then `make demo` and `make test` run inside it as
# a new user would (they install what is missing with apt-get).
#
# Not part of `make test` (it needs root, the network and about half an
# hour); run it by hand before a release:
#   sudo tests/install/fresh_root_check.sh SOURCE_DIR [ROOT_DIR] [SUITE]
# ROOT_DIR defaults to a new directory under /tmp, SUITE to bookworm.  The
# root is left in place for a look afterwards; remove it with rm -rf (after
# checking that nothing is still mounted under it).
set -euo pipefail
src=$(cd "$1" && pwd)
root=${2:-$(mktemp -d /tmp/kelo_fresh_root.XXXXXX)}
suite=${3:-bookworm}
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "run as root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null || fail "install debootstrap first (apt-get install debootstrap)"

if [ ! -x "$root/bin/sh" ]; then
  debootstrap --variant=minbase "$suite" "$root" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log" >&2; fail "debootstrap $suite into $root"; }
fi
chroot "$root" sh -c 'apt-get update -q && apt-get install -y -q make' >"$root.make.log" 2>&1 ||
  { tail -20 "$root.make.log" >&2; fail "installing make in the fresh root"; }
echo "fresh root: $root ($(chroot "$root" dpkg-query -f '.\n' -W | wc -l) packages)"

# The committed sources only, as a clean clone would have them.
rm -rf "$root/src"
mkdir "$root/src"
git -C "$src" archive HEAD | tar -x -C "$root/src"

mounted=()
cleanup() { for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done; }
trap cleanup EXIT
for m in proc sys dev dev/pts; do
  mount --bind "/$m" "$root/$m" && mounted=("$root/$m" "${mounted[@]}")
done

for target in demo test; do
  start=$(date +%s)
  if chroot "$root" sh -c "cd /src && make $target" >"$root.$target.log" 2>&1; then
    echo "make $target: passed in $(( $(date +%s) - start )) s (log $root.$target.log)"
  else
    tail -30 "$root.$target.log" >&2
    fail "make $target in the fresh root (log $root.$target.log)"
  fi
done
