#!/usr/bin/env bash
# What the filter's settings do to pure noise and to spikes: makes one
# 1024 x 1024 image of each kind with tools/make_sample_series (seed 1),
# filters it with each setting and counts with tools/compare_series the
# spikes removed and the other pixels changed.  Prints a Markdown table.
#   tools/measure_settings.sh BUILD_DIR
# Kinds: flat counting noise (Poisson, mean 1, 10, 100 and 1000 counts), an
# integrating detector (100 photons times a gain of 10 with read-out noise
# of 30, a pixel noise of about 104) and the demo's rings (counts from 40 to
# about 3000).  Each image carries 200 to 400 spikes of 3000 to 30000.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d /tmp/kelo_measure.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "| image | settings | spikes removed | other pixels changed |"
echo "|---|---|---|---|"
measure() {  # name, make_sample_series options, then one settings string each
  local name=$1 make=$2
  shift 2
  # shellcheck disable=SC2086
  "$build/tools/make_sample_series" $make sample.wib 1 1024 1024 1 clean.wib >/dev/null
  for settings in "$@"; do
    rm -f filtered.wib
    # shellcheck disable=SC2086
    "$build/kelo_filter" $settings sample.wib filtered.wib >/dev/null
    "$build/tools/compare_series" sample.wib clean.wib filtered.wib | awk -v n="$name" \
      -v s="${settings:-(defaults)}" '{sub(",", "", $5); printf "| %s | `%s` | %s of %s | %s (%s %%) |\n",
      n, s, $5, $3, $9, substr($13, 2)}'
  done
  rm -f sample.wib clean.wib
}
measure "counting, mean 1" "--flat 1" "" "-chi2 25" "-chi2 25 -max 10 -npas 2"
measure "counting, mean 10" "--flat 10" "" "-chi2 25" "-chi2 25 -npas 2"
measure "counting, mean 100" "--flat 100" "" "-chi2 25" "-chi2 25 -npas 2"
measure "counting, mean 1000" "--flat 1000" "" "-chi2 25" "-chi2 25 -npas 2"
measure "integrating, noise 104" "--flat 100 --gain 10 --readout 30" "" "-chi2 25 -npas 2" \
  "-max 520 -npas 2"
measure "demo rings" "" "" "-chi2 25" "-chi2 25 -npas 2" "-max 100"
