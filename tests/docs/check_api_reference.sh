#!/usr/bin/env bash
# Builds the API reference with scripts/docs into the build folder and checks
# that it has a section for each exported function. Skipped (77) without
# doxygen: the test never installs anything.
set -euo pipefail
build_dir=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v doxygen >/dev/null; then
  echo "doxygen is not installed: skipped (scripts/setup doxygen installs it)"
  exit 77
fi
BUILD_DIR=$build_dir "$source_dir/scripts/docs"
page=$build_dir/docs/api/html/ravkacap_8h.html
missing=0
for name in $(sed -n '/global:/,/local:/p' "$source_dir/src/ravkacap.map" | grep -o 'sensor[A-Za-z]*'); do
  # A documented function has a section of its own, titled with its name.
  if ! grep -q "</span>$name()</h2>" "$page"; then
    echo "the API reference has no entry for $name"
    missing=1
  fi
done
exit $missing
