#!/usr/bin/env bash
# The manual pages are in step with the programs: every option that
# `<program> --help` lists has a paragraph in the page and every option
# paragraph of the page is an option --help lists; groff formats each page
# without a warning.  kelo_filter's page is the one the build makes; the
# tools' pages are docs/man/<tool>.1, checked when the tool is built.
#   tests/install/manpage_test.sh SOURCE_DIR BUILD_DIR
# A --help lists an option on a line that starts with two blanks and the
# option ("  -w NUM ...", "  +msk, -msk ...", "  -onam, -i1nam TEXT ...").
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

# The option words of option lines: "-onam, -i1nam TEXT" gives -onam, -i1nam.
option_words() { sed -E 's/^  //; s/  .*//' | tr ',' '\n' | awk '$1 ~ /^[-+]/ {print $1}' | sort -u; }
help_options() { "$1" --help | grep -E '^  [-+][^ ]' | option_words; }
# The first line of each .TP paragraph, without roff escapes.
page_options() {
  awk 'tp {print "  " $0; tp = 0} /^\.TP/ {tp = 1}' "$1" |
    sed -E 's/\\-/-/g; s/\\f[BIRP]//g; s/^  \.[BI]R? /  /' | option_words
}

check() {  # program page
  local program=$1 page=$2 missing extra warnings
  help_options "$program" >"$work/help"
  page_options "$page" >"$work/page"
  [ -s "$work/help" ] || fail "$program --help lists no option"
  missing=$(comm -23 "$work/help" "$work/page" | tr '\n' ' ')
  extra=$(comm -13 "$work/help" "$work/page" | tr '\n' ' ')
  [ -z "$missing" ] || fail "$page lacks: $missing"
  [ -z "$extra" ] || fail "$page has options $program --help does not list: $extra"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff on $page: $warnings"
  fi
  echo "$(basename "$page"): $(wc -l <"$work/help") options, in step with --help"
}

work=$(mktemp -d /tmp/kelo_man.XXXXXX)
trap 'rm -rf "$work"' EXIT
check "$build/kelo_filter" "$build/man/kelo_filter.1"
for page in "$src"/docs/man/*.1; do
  [ -e "$page" ] || continue
  tool=$(basename "$page" .1)
  program=$(find "$build" -maxdepth 2 -type f -name "$tool" -perm -u+x | head -1)
  if [ -z "$program" ]; then echo "$tool is not built: its page is not checked"; continue; fi
  check "$program" "$page"
done
