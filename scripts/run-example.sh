#!/usr/bin/env bash
# Set-up as setup.sh, then runs the solver on the shipped example deck.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
bash "$here/scripts/setup.sh" "$build"
"$build/quellarion" --version
