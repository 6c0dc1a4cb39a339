#!/usr/bin/env bash
# Set-up as setup.sh, then solves the shipped cantilever deck into build/example-result.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
bash "$here/scripts/setup.sh" "$build"
"$build/quellarion" -inp "$here/examples/cantilever.inp" -out "$build/example-result" -q
