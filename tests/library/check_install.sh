#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds an application against
# it twice: with pkg-config and with CMake's find_package. The optional second
# argument holds extra compiler flags for the application.
set -euo pipefail
build_dir=$1
flags=${2:-}
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libravkacap.so' | head -n 1)")
export LD_LIBRARY_PATH=$libdir MVSIM_DEVICES=1

PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2086 # flags are words
cc $flags -o "$work/with-pkg-config" "$source_dir/consumer/consumer.c" $(pkg-config --cflags --libs ravkacap)
"$work/with-pkg-config" | grep -qx '2.0.0.1 1' || { echo "pkg-config build does not run"; exit 1; }

cmake -S "$source_dir/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
"$work/consumer-build/consumer" | grep -qx '2.0.0.1 1' || { echo "CMake build does not run"; exit 1; }
# The installed Python binding finds the installed library by itself; a
# sanitised library cannot be loaded into a plain interpreter.
if [ -z "$flags" ] && command -v python3 >/dev/null; then
  env -u LD_LIBRARY_PATH -u RAVKACAP_LIBRARY PYTHONPATH="$(dirname "$(find "$work/prefix" -path '*/ravkacap/__init__.py' | head -n 1)")/.." \
    python3 -c 'import ravkacap; print(ravkacap.version())' | grep -qx '2.0.0.1' || { echo "the Python binding does not load"; exit 1; }
fi
echo "installed library works with pkg-config, CMake and Python"
