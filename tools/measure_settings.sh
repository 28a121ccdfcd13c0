#!/usr/bin/env bash
# What the filter's settings do to pure noise, to sharp structure, to spikes
# and to tracks: makes one 1024 x 1024 image of each kind with
# tools/make_sample_series (seed 1), filters it with each setting and counts
# with tools/compare_series what was removed and what else was changed.
# Prints Markdown tables.
#   tools/measure_settings.sh BUILD_DIR [--speed]
# Kinds: flat counting noise (Poisson, mean 1, 10, 100 and 1000 counts), an
# integrating detector (100 photons times a gain of 10 with read-out noise
# of 30, a pixel noise of about 104) and the demo's rings (counts from 40 to
# about 3000), each also with sharp structure (--structure: thin rings,
# lines and spots 1 to 30 times as high as the background).  Each image
# carries 200 to 400 spikes of 3000 to 30000; the second table's images
# also carry 100 tracks (--tracks 100).  The third table's images are made
# like frames of a CCD: flat counting noise with the sharp structure, 300
# stars (--stars 300) and 100 hits as a CCD sees them (--blobs 100: blobs
# and worms spread by diffusion); it counts the hit pixels removed and the
# structure pixels changed (compare_series --structure).
#
# With --speed it times whole runs instead (processor time, user and
# system, and elapsed time, per image), on series of 10 such images with
# tracks: the filter with the settings recommended for frames without
# tracks, with those for tracks without and with -grow (the settings take
# turns, five runs each), and, when Python can import it, the Laplacian
# cosmic-ray cleaner astroscrappy (a peer for comparison, never a
# dependency; Debian's python3-astroscrappy) on the same images in memory,
# without reading or writing files.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
speed=${2:-}
# The settings recommended for frames with tracks.
grow="-chi2 36 -max 8 -grow 5.5"
work=$(mktemp -d /tmp/kelo_measure.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# filter SETTINGS: filters sample.wib into filtered.wib.
filter() {
  rm -f filtered.wib
  # shellcheck disable=SC2086
  "$build/kelo_filter" $1 sample.wib filtered.wib >/dev/null
}

if [ "$speed" = "--speed" ]; then
  echo "| images | settings | processor seconds per image | elapsed seconds per image |"
  echo "|---|---|---|---|"
  for mean in 10 100 1000; do
    "$build/tools/make_sample_series" --flat "$mean" --tracks 100 sample.wib 10 1024 1024 1 \
      >/dev/null
    # Turns, so that the settings share the load of the machine alike.
    all=("-chi2 25 -npas 2" "${grow% -grow *}" "$grow")
    cpu=(0 0 0)
    wall=(0 0 0)
    filter "${all[0]}"  # once to warm the caches
    for _ in 1 2 3 4 5; do
      for i in 0 1 2; do
        rm -f filtered.wib
        start=$(date +%s.%N)
        # shellcheck disable=SC2086
        /usr/bin/time -f "%U %S" -o times.txt "$build/kelo_filter" ${all[i]} sample.wib \
          filtered.wib >/dev/null
        end=$(date +%s.%N)
        cpu[i]=$(awk -v c="${cpu[i]}" '{ print c + $1 + $2 }' times.txt)
        wall[i]=$(echo "${wall[i]} + $end - $start" | bc)
      done
    done
    for i in 0 1 2; do
      awk -v m="$mean" -v s="${all[i]}" -v c="${cpu[i]}" -v t="${wall[i]}" \
        'BEGIN { printf "| counting, mean %s, tracks | `%s` | %.3f | %.3f |\n", m, s, c / 50, t / 50 }'
    done
    py=/usr/bin/python3
    if [ -x "$py" ] && "$py" -c "import astroscrappy" 2>/dev/null; then
      PYTHONPATH="$build/python" "$py" - "$mean" <<'EOF'
import sys, time
import astroscrappy, kelo
mean = sys.argv[1]
images = [kelo.read("sample.wib", n)[0] for n in range(1, 11)]
astroscrappy.detect_cosmics(images[0], sigclip=5.0, gain=1.0, readnoise=0.0)
cpu, wall = time.process_time(), time.perf_counter()
for image in images:
    astroscrappy.detect_cosmics(image, sigclip=5.0, gain=1.0, readnoise=0.0)
cpu, wall = (time.process_time() - cpu) / 10, (time.perf_counter() - wall) / 10
print(f"| counting, mean {mean}, tracks | astroscrappy `detect_cosmics(sigclip=5)`, "
      f"in memory | {cpu:.3f} | {wall:.3f} |")
EOF
    fi
  done
  exit 0
fi

echo "| image | settings | spikes removed | other pixels changed |"
echo "|---|---|---|---|"
measure() {  # name, make_sample_series options, then one settings string each
  local name=$1 make=$2
  shift 2
  # shellcheck disable=SC2086
  "$build/tools/make_sample_series" $make sample.wib 1 1024 1024 1 clean.wib >/dev/null
  for settings in "$@"; do
    filter "$settings"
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
  "-max 520 -npas 2" "-chi2 25 -max 520 -npas 2"
measure "demo rings" "" "" "-chi2 25" "-chi2 25 -npas 2" "-max 100"
measure "structure, mean 10" "--flat 10 --structure" "-chi2 25 -npas 2" "$grow"
measure "structure, mean 1000" "--flat 1000 --structure" "-chi2 25 -npas 2" "$grow"
measure "structure, integrating" "--flat 100 --gain 10 --readout 30 --structure" \
  "-chi2 25 -npas 2" "-max 520 -npas 2" "-chi2 25 -max 520 -npas 2" "$grow"
measure "demo rings, structure" "--structure" "-chi2 25 -npas 2" "-max 100" "$grow"

echo
echo "| image | settings | spikes removed | track pixels removed (above 3 sigma) | all track pixels removed | other pixels changed |"
echo "|---|---|---|---|---|---|"
tracks() {  # name, make_sample_series options, then one settings string each
  local name=$1 make=$2
  shift 2
  # shellcheck disable=SC2086
  "$build/tools/make_sample_series" $make --tracks 100 sample.wib 1 1024 1024 1 clean.wib \
    >/dev/null
  for settings in "$@"; do
    filter "$settings"
    "$build/tools/compare_series" --tracks sample.wib clean.wib filtered.wib | awk -v n="$name" \
      -v s="${settings:-(defaults)}" 'NR == 1 { sub(",", "", $5); spikes = $5 " of " $3;
      others = $9 " (" substr($13, 2) " %)" }
      NR == 2 { sub(",", "", $13); printf "| %s | `%s` | %s | %s of %s (%.1f %%) | %s of %s | %s |\n",
      n, s, spikes, $14, $13, 100 * $14 / $13, $6, $3, others }'
  done
  rm -f sample.wib clean.wib
}
tracks "counting, mean 10" "--flat 10" "-chi2 25 -npas 2" "-chi2 25 -grow 9" "$grow"
tracks "counting, mean 100" "--flat 100" "-chi2 25 -npas 2" "$grow"
tracks "counting, mean 1000" "--flat 1000" "-chi2 25 -npas 2" "$grow"
tracks "structure, mean 10" "--flat 10 --structure" "-chi2 25 -npas 2" "$grow"
tracks "structure, mean 1000" "--flat 1000 --structure" "-chi2 25 -npas 2" "$grow"
tracks "demo rings" "" "-chi2 25 -npas 2" "$grow"

echo
echo "| image | settings | hit pixels removed (above 3 sigma) | all hit pixels removed | structure pixels changed | other pixels changed |"
echo "|---|---|---|---|---|---|"
blobs() {  # name, make_sample_series options, then one settings string each
  local name=$1 make=$2
  shift 2
  # shellcheck disable=SC2086
  "$build/tools/make_sample_series" $make --structure --stars 300 --blobs 100 sample.wib 1 1024 \
    1024 1 clean.wib >/dev/null
  for settings in "$@"; do
    filter "$settings"
    "$build/tools/compare_series" --tracks --structure sample.wib clean.wib filtered.wib | awk \
      -v n="$name" -v s="${settings:-(defaults)}" 'NR == 1 { others = $9 " (" substr($13, 2) " %)" }
      NR == 2 { sub(",", "", $13); strong = $14 " of " $13 " (" sprintf("%.1f", 100 * $14 / $13) " %)";
      all = $6 " of " $3 } NR == 3 { sub(",", "", $11);
      printf "| %s | `%s` | %s | %s | %s of %s | %s |\n", n, s, strong, all, $11, $3, others }'
  done
  rm -f sample.wib clean.wib
}
blobs "CCD-like, mean 10" "--flat 10" "-chi2 25 -npas 2" "$grow"
blobs "CCD-like, mean 100" "--flat 100" "-chi2 25 -npas 2" "$grow"
blobs "CCD-like, mean 1000" "--flat 1000" "-chi2 25 -npas 2" "$grow"
