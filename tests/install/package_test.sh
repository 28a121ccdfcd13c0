#!/usr/bin/env bash
# The Debian package of `make package`: its control fields and contents,
# then an install into a scratch root with dpkg (its own database, no
# chroot), the installed program run, and a clean removal.
#   tests/install/package_test.sh SOURCE_DIR BUILD_DIR
# Exit 77 (skipped) without dpkg.
set -euo pipefail
build=$(cd "$2" && pwd)
command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || {
  echo "dpkg-deb or dpkg-shlibdeps missing: skipped"; exit 77; }
work=$(mktemp -d /tmp/kelo_package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$work/out") >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "cpack"; }
deb=$(ls "$work"/out/kelo-filter_4.63.0_*.deb)

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kelo-filter ] || fail "Package: $(field Package)"
[ "$(field Version)" = 4.63.0 ] || fail "Version: $(field Version)"
for dep in libc6 libstdc++6 zlib1g; do
  grep -q "\b$dep\b" <<<"$(field Depends)" || fail "Depends lacks $dep: $(field Depends)"
done
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents"
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for f in ./usr/bin/kelo_filter ./usr/share/man/man1/kelo_filter.1 ./usr/bin/kelo_batch \
  ./usr/share/man/man1/kelo_batch.1 ./usr/bin/make_sample_series \
  ./usr/share/man/man1/make_sample_series.1 ./usr/include/kelo/wibpack/wibio.h \
  ./usr/lib/$arch/libwibpack.so.4.63.0 ./usr/lib/$arch/libkelopack.a \
  ./usr/lib/$arch/cmake/Kelo/KeloConfig.cmake ./usr/lib/$arch/pkgconfig/wibpack.pc; do
  grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done
! grep -q '_internal\.h$' "$work/contents" || fail "internal headers packaged"
# The Python package with its stubs and metadata (when this build has it),
# and what it needs at run time.
if [ -f "$build"/python/kelo/_kelo.cpython-*.so ]; then
  for f in 'kelo/_kelo\.cpython-.*\.so' 'kelo/__init__\.py' 'kelo/__init__\.pyi' \
           'kelo-[0-9.]*\.dist-info/METADATA'; do
    grep -q "^\./usr/lib/python3\.[0-9]*/dist-packages/$f\$" "$work/contents" ||
      fail "the package lacks the Python module's $f"
  done
  field Depends | grep -q "python3-numpy" || fail "Depends lacks python3-numpy: $(field Depends)"
fi

# Install into a root of its own: an empty dpkg database there; the
# dependencies belong to the real system, the scripts do nothing.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$root" --force-not-root --force-script-chrootless --log=/dev/null "$@" \
    >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
}
dpkg_root --force-depends -i "$deb"
[ "$("$root/usr/bin/kelo_filter" --version | head -1)" = "kelo_filter V4.63 2012-01-31, Orrin" ] ||
  fail "installed kelo_filter --version"
[ "$(dpkg --root="$root" -L kelo-filter | grep -c "^/usr/lib/$arch/lib")" -ge 6 ] ||
  fail "dpkg does not list the libraries"
dpkg_root -r kelo-filter
left=$(find "$root" -mindepth 1 -not -path "$root/var*")
[ -z "$left" ] || fail "left after removal: $left"
echo "$(basename "$deb") installs into a scratch root and is removed cleanly"
