#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed tool there
# without the sensor core, then without the library, then with both: help,
# --version and the image commands work without them; a device command
# names the missing file and fails with status 5.
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
tool=$work/prefix/bin/ravkacap
libdir=$(dirname "$(find "$work/prefix" -name 'libravkacap.so.2' | head -n 1)")
unset LD_LIBRARY_PATH
export MVSIM_DEVICES=1

fail() {
  echo "$1"
  exit 1
}

# The device calls go to the library through the tool's own sensor…
# functions, which the executable must neither need it for nor export.
readelf -d "$tool" | grep -q 'NEEDED.*libravkacap' && fail "the tool still needs libravkacap.so"
if nm -D --defined-only "$tool" | grep -q ' sensor'; then fail "the tool exports sensor… functions"; fi

# The image commands and help need neither the library nor the core. OUT is
# the inverted image: inverted again, it is IN.
mv "$libdir/libmvsensorcore.so" "$work/core.so"
{
  printf 'P5\n4 2\n255\n'
  printf '\000\001\177\200\376\377\020\340'
} >"$work/in.pgm"
"$tool" --help >/dev/null || fail "--help fails without the core"
"$tool" help list >/dev/null || fail "help list fails without the core"
"$tool" image invert "$work/in.pgm" "$work/once.pgm" || fail "image invert fails without the core"
"$tool" image invert "$work/once.pgm" "$work/twice.pgm"
cmp -s "$work/in.pgm" "$work/twice.pgm" || fail "image invert gives a wrong image without the core"

# A missing file: --version says so and succeeds; a device command names
# the file and where it was looked for.
expect_missing() {
  local missing=$1 folder=$2 version status=0
  version=$("$tool" --version) || fail "--version fails without $missing"
  grep -q "^library not loaded: cannot load .*$missing: not found in .*$folder" <<<"$version" ||
    fail "--version does not say that $missing is missing: $version"
  "$tool" list 2>"$work/err" >/dev/null || status=$?
  [ "$status" = 5 ] || fail "list without $missing exits $status, not 5"
  grep -q "^ravkacap: cannot load .*$missing: not found in .*$folder" "$work/err" ||
    fail "list does not say that $missing is missing: $(cat "$work/err")"
}
expect_missing libmvsensorcore.so "$libdir"
mv "$libdir/libravkacap.so.2" "$work/library.so"
expect_missing libravkacap.so.2 "$libdir"
mv "$work/library.so" "$libdir/libravkacap.so.2"

# With the core back, --version names the file the library took.
mv "$work/core.so" "$libdir/libmvsensorcore.so"
version=$("$tool" --version)
grep -qx "sensor core $libdir/libmvsensorcore.so (the project's simulator)" <<<"$version" ||
  fail "--version does not name the installed simulator: $version"
"$tool" list | grep -q '^sensor 0: product 0x0301' || fail "list does not list the simulated sensor"
echo "the installed tool loads the library when a device command needs it"
