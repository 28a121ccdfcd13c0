#!/usr/bin/env bash
# Demonstration of kelo_filter: makes a sample series of three 1024 x 1024
# detector images, filters it with the default parameters and shows what
# the program did.  The files stay in BUILD_DIR/demo for trying more (each
# run starts that directory afresh).  Usage: tools/demo.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
work=$build/demo
rm -rf "$work"
mkdir -p "$work"
cd "$work"

echo "== A sample series: scattering rings on a smooth background with counting"
echo "   noise, a block of dummy pixels (-1) and single-pixel spikes"
"$build/tools/make_sample_series" sample.wib 3 1024 1024 1 clean.wib
echo

echo "== kelo_filter sample.wib filtered.wib   (every other value at its default)"
"$build/kelo_filter" sample.wib filtered.wib
echo

echo "== What changed (spikes are the pixels that differ from the spike-free series)"
"$build/tools/compare_series" sample.wib clean.wib filtered.wib
echo

echo "== The same with an absolute threshold: only pixels more than 100 counts away"
echo "   from their neighbourhood's mean are replaced (kelo_filter -max 100 ...)"
"$build/kelo_filter" -max 100 sample.wib filtered_max.wib > /dev/null
"$build/tools/compare_series" sample.wib clean.wib filtered_max.wib
echo

echo "== Header of the first filtered image"
# The header is the text between the braces at the start of the file.
sed -n '2,/^}/p' filtered.wib | tr -d '\r' | grep -v '^ *$' | grep -v '^}' | sed 's/^/   /'
echo

echo "== Looking at results: the map of replaced pixels (+bad) and pictures"
echo "   kelo_filter -omod n +bad -bnam replaced.wib sample.wib filtered.wib"
"$build/kelo_filter" -omod n +bad -bnam replaced.wib sample.wib filtered.wib > /dev/null
"$build/tools/wibinfo" replaced.wib | sed 's/^/   /'
pictures=""
if [ -x "$build/tools/wib2png" ]; then
  # A quarter of the first image around the beam centre, on one logarithmic
  # scale: the input, the output and the input with the replaced pixels red.
  region="384 320 256 256"
  "$build/tools/wib2png" --log --range 20 3000 --region $region sample.wib,1 sample.png
  "$build/tools/wib2png" --log --range 20 3000 --region $region filtered.wib,1 filtered.png
  "$build/tools/wib2png" --log --range 20 3000 --region $region --bad replaced.wib \
    sample.wib,1 replaced.png
  pictures=" sample.png, filtered.png, replaced.png (pictures),"
  echo "   Pictures of the first image (256 x 256 pixels around the beam centre):"
  echo "     $work/sample.png     the input"
  echo "     $work/filtered.png   the output"
  echo "     $work/replaced.png   the input with the replaced pixels in red"
else
  echo "   (wib2png was not built: libpng is missing, so there are no pictures)"
fi
echo

echo "== The files are in $work:"
echo "   sample.wib (with spikes), clean.wib (the same without), filtered.wib, filtered_max.wib,"
echo "  $pictures replaced.wib (the map of replaced pixels)."
echo "   Try, for example:"
echo "     cd $work"
echo "     ../kelo_filter -chi2 25 sample.wib mine.wib"
echo "     ../tools/compare_series sample.wib clean.wib mine.wib"
