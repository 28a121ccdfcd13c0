#!/usr/bin/env bash
# `make` and `make demo` need neither GoogleTest nor Google Benchmark: a
# build tree configured as if neither were installed configures, and still
# has every target of `make` (program, tools, libraries, manual page) while
# the tests and benchmarks are left out.
#   tests/install/no_test_libraries_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/kelo_notest.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$src" -B "$work/b" -DCMAKE_BUILD_TYPE=Release -DKELO_BUILD_BENCH=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE \
  >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "configure without the test libraries"; }
grep -q "GoogleTest not found: the tests are not configured" "$work/log" || fail "no note on GoogleTest"
grep -q "Google Benchmark not found" "$work/log" || fail "no note on Google Benchmark"
make -C "$work/b" help >"$work/targets"
for t in kelo_filter make_sample_series compare_series wibpack_shared kelopack_shared kelo_manpages; do
  grep -q "^\.\.\. $t\$" "$work/targets" || fail "no target $t"
done
for t in kelo_tests kelo_benchmarks src_tests; do
  ! grep -q "^\.\.\. $t\$" "$work/targets" || fail "target $t without its library"
done
echo "configured without GoogleTest and Google Benchmark; make builds the program, tools and libraries"
