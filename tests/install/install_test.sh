#!/usr/bin/env bash
# `make install` with PREFIX and DESTDIR into a scratch root: the layout of
# the installed tree, the installed program and Python module, and a
# program of another project built against the installed libraries, once
# through the CMake package (shared and static) and once through pkg-config.
#   tests/install/install_test.sh SOURCE_DIR BUILD_DIR
# The build directory keeps its configured prefix: `make install PREFIX=...`
# changes it, so it is set back at the end.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
here=$src/tests/install
work=$(mktemp -d /tmp/kelo_install.XXXXXX)
prefix_was=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
restore() {
  cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix_was" >/dev/null || true
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
run() {  # a command whose output is shown only when it fails
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "$*"; }
}

prefix=/opt/kelo
dest=$work/root
run make -C "$src" --no-print-directory BUILD_DIR="$build" DEPS=true PREFIX=$prefix \
  DESTDIR="$dest" install
root=$dest$prefix
libdir=$(dirname "$(find "$root" -name libwibpack.a)")
[ -d "$libdir" ] || fail "no libwibpack.a below $root"
[ -z "$(find "$dest" -maxdepth 1 -mindepth 1 ! -name opt)" ] || fail "files outside DESTDIR$prefix"

# The layout.
for f in bin/kelo_filter share/man/man1/kelo_filter.1 bin/kelo_batch share/man/man1/kelo_batch.1 \
  bin/make_sample_series share/man/man1/make_sample_series.1 include/kelo/wibpack/wibio.h \
  include/kelo/wibpack/ipol.h include/kelo/kelopack/KeloImage.h include/kelo/kelopack/KeloOption.h; do
  [ -f "$root/$f" ] || fail "missing $f"
done
for f in libwibpack.a libkelopack.a libwibpack.so.4.63 libkelopack.so cmake/Kelo/KeloConfig.cmake \
  cmake/Kelo/KeloConfigVersion.cmake cmake/Kelo/KeloTargets.cmake pkgconfig/wibpack.pc \
  pkgconfig/kelopack.pc; do
  [ -e "$libdir/$f" ] || fail "missing $libdir/$f"
done
[ -z "$(find "$root" -name '*_internal.h')" ] || fail "internal headers installed"

# The shared libraries export their public interface only: every name in a
# defined dynamic symbol (function, variable, class, namespace, template
# argument) is a name the installed headers declare (comments left out).
words=$(find "$root/include/kelo" -name '*.h' -exec sed 's://.*$::' {} + |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)
for lib in libwibpack.so libkelopack.so; do
  symbols=$(nm -D --defined-only -C "$libdir/$lib")
  [ -n "$symbols" ] || fail "$lib exports nothing"
  # (The type information of a public class that a library's classes derive
  # from is exported with it: "typeinfo for", "vtable for" are not names.)
  names=$(sed -E 's/^[0-9a-f]+ [A-Za-z] //; s/^(typeinfo name|typeinfo|vtable) for //; s/\(.*//; s/\[abi:[a-z0-9]+\]//g' <<<"$symbols" |
    grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)
  internal=$(comm -23 <(echo "$names") <(echo "$words"))
  [ -z "$internal" ] || fail "$lib exports names no installed header declares:" $internal
done
[ "$("$root/bin/kelo_filter" --version | head -1)" = "kelo_filter V4.63 2012-01-31, Orrin" ] ||
  fail "installed kelo_filter --version"
# The installed kelo_batch runs the kelo_filter installed beside it.
[ "$(cd "$work" && "$root/bin/kelo_batch" 'a%.wib,1,1' 'b%.wib' 1)" = \
  "cd $work && KELO_THREADS=1 $root/bin/kelo_filter -p a%.wib,1,1 b%.wib" ] ||
  fail "installed kelo_batch does not name the installed kelo_filter"

# The Python module with its stubs, imported by Debian's Python from the
# installed tree (when this build has it).
if [ -f "$build"/python/kelo/_kelo.cpython-*.so ]; then
  module=$(find "$root" -name '_kelo.cpython-*.so')
  package=$(dirname "$module")
  [ -n "$module" ] && [ -f "$package/__init__.py" ] && [ -f "$package/__init__.pyi" ] ||
    fail "Python package or stubs missing"
  case $module in "$root"/lib/python3*/dist-packages/kelo/*) ;; *) fail "Python module at $module" ;; esac
  out=$(cd "$work" && PYTHONPATH=$(dirname "$package") /usr/bin/python3 -c \
    'import kelo, importlib.metadata as m
print(kelo.__file__.startswith("'"$root"'"), kelo.ring_mask(0).tolist(), m.version("kelo") == kelo.__version__)') ||
    fail "import kelo"
  [ "$out" = "True [[1.0]] True" ] || fail "installed kelo: $out"
  # The module exports its entry point only.
  exported=$(nm -D --defined-only "$module" | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
  [ "$exported" = PyInit__kelo ] ||
    fail "the Python module exports more than PyInit__kelo:" $exported
fi

expected="3 x 2, sum 21.5; ImageProtected"

# Another project with find_package(Kelo): shared and static libraries.
run cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root"
run cmake --build "$work/consumer"
for app in app_shared app_static; do
  out=$("$work/consumer/$app" "$work/$app.wib") || fail "$app failed"
  [ "$out" = "$expected" ] || fail "$app printed: $out"
done
# (The output is taken whole first: with pipefail, a grep -q that stops
# reading early fails the pipeline whenever ldd is still writing.)
libs=$(ldd "$work/consumer/app_shared")
grep -q "libwibpack.so.4.63 => $libdir/" <<<"$libs" ||
  fail "app_shared does not use the installed shared library"
libs=$(ldd "$work/consumer/app_static")
! grep -q libwibpack <<<"$libs" || fail "app_static uses a shared library"

# The same program with pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion kelopack)" = 4.63.0 ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046
run g++ -std=c++17 -o "$work/app_pc" "$here/consumer/app.cpp" $(pkg-config --cflags --libs kelopack) \
  -Wl,-rpath,"$(pkg-config --variable=libdir wibpack)"
out=$("$work/app_pc" "$work/app_pc.wib") || fail "app_pc failed"
[ "$out" = "$expected" ] || fail "app_pc printed: $out"
echo "installed into DESTDIR$prefix; CMake package and pkg-config work"
