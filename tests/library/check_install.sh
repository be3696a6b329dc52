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

# Documentation: the man pages when the build made them (it needs pandoc),
# the tool's bash completion, and the documents in the source tree's layout.
project_dir=$(cd "$source_dir/../.." && pwd)
prefix=$work/prefix
checked="documents"
man_pages=yes
grep -q '^RAVKACAP_MAN_PAGES:BOOL=ON$' "$build_dir/CMakeCache.txt" || man_pages=no
grep -q '^RAVKACAP_PANDOC:FILEPATH=.*NOTFOUND$' "$build_dir/CMakeCache.txt" && man_pages=no
grep -q '^RAVKACAP_BUILD_TOOLS:BOOL=ON$' "$build_dir/CMakeCache.txt" && tool=yes || tool=no
for page in ravkacap.1 ravkacap.3; do
  if [ "$man_pages" = yes ] && { [ "$page" = ravkacap.3 ] || [ "$tool" = yes ]; }; then
    installed=$prefix/share/man/man${page##*.}/$page
    [ -f "$installed" ] || { echo "$page was built but is not installed as $installed"; exit 1; }
    if command -v man >/dev/null; then
      MANWIDTH=200 man -l "$installed" 2>/dev/null >"$work/page.txt" || { echo "man cannot read $installed"; exit 1; }
      grep -q "^RAVKACAP(${page##*.})" "$work/page.txt" || { echo "$installed has no RAVKACAP(${page##*.}) title"; exit 1; }
      # Read where the project is installed: no path into a build tree.
      if grep -q 'build/' "$work/page.txt"; then
        echo "$installed names a path in the build tree: $(grep -m1 'build/' "$work/page.txt")"
        exit 1
      fi
    fi
    checked="$checked, $page"
  else
    echo "$page was not built (no pandoc, RAVKACAP_MAN_PAGES=OFF or no tool): not checked"
  fi
done
if [ "$man_pages" = yes ] && command -v man >/dev/null; then
  MANWIDTH=200 man -l "$prefix/share/man/man3/ravkacap.3" 2>/dev/null >"$work/page.txt"
  for name in $(sed -n '/global:/,/local:/p' "$project_dir/src/ravkacap.map" | grep -o 'sensor[A-Za-z]*'); do
    grep -q "^ *$name(" "$work/page.txt" || { echo "ravkacap(3) does not describe $name"; exit 1; }
  done
fi
if [ -x "$prefix/bin/ravkacap" ]; then
  completion=$prefix/share/bash-completion/completions/ravkacap
  bash -c '. "$1" && complete -p ravkacap' _ "$completion" >/dev/null ||
    { echo "no bash completion for ravkacap at $completion"; exit 1; }
  checked="$checked, completion"
fi
doc_dir=$prefix/share/doc/ravkacap
for document in README.md SECURITY.md docs/*.md docs/images/*.png; do
  for source in "$project_dir"/$document; do
    [ -e "$source" ] || continue
    relative=${source#"$project_dir"/}
    [ "$relative" = "${relative#docs/}" ] && relative=$(basename "$relative")
    cmp -s "$source" "$doc_dir/$relative" || { echo "$relative is not installed in $doc_dir"; exit 1; }
  done
done
echo "installed library works with pkg-config, CMake and Python; installed: $checked"
