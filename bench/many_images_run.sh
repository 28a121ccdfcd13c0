#!/bin/bash
# Whole runs over files of many small images: for each number of images N,
# make_sample_series writes N images of 16 x 16 pixels into one file and
# `kelo_filter -p` filters all of them into another; the line printed gives
# the wall and CPU seconds of the run and the wall time per image.
#
#   bench/many_images_run.sh [BUILD_DIR [N ...]]
#
# BUILD_DIR defaults to build, N to 1000 10000 (add 100000 by hand: two
# files of 0.9 GB, about half a minute on an idle 2-core machine).  With
# KELO_BASELINE set to another kelo_filter program, every run is repeated
# with it, side by side, and the two output files must be byte-identical.
# The files go to a scratch directory under ${TMPDIR:-/tmp}, removed at the
# end.
set -eu

build=${1:-build}
[ $# -gt 0 ] && shift
sizes=${*:-1000 10000}
filter=$(cd "$build" && pwd)/kelo_filter
maker=$(cd "$build" && pwd)/tools/make_sample_series
baseline=${KELO_BASELINE:-}
for prog in "$filter" "$maker" ${baseline:+"$baseline"}; do
  [ -x "$prog" ] || { echo "many_images_run: $prog is not built" >&2; exit 2; }
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/many_images_run.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
cd "$dir"

# Runs a program over in.wib into out.wib (the same name for both programs,
# since the name goes into the history line) and prints its figures.
timed() {
  label=$1
  prog=$2
  rm -f out.wib
  local TIMEFORMAT='%R %U %S'
  { time "$prog" -p in.wib out.wib >/dev/null; } 2>times.txt
  awk -v n="$n" -v l="$label" '{
    printf "%-9s %7d images  %7.2f s wall  %7.2f s cpu  %7.1f us/image\n", l, n, $1, $2 + $3, 1e6 * $1 / n
  }' times.txt
}

echo "machine: $(nproc) cores, $(uname -m), load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in $sizes; do
  rm -f in.wib
  "$maker" in.wib "$n" 16 16 >/dev/null
  timed kelo "$filter"
  if [ -n "$baseline" ]; then
    mv out.wib mine.wib
    timed baseline "$baseline"
    cmp -s out.wib mine.wib || { echo "many_images_run: outputs differ for $n images" >&2; exit 1; }
  fi
done
