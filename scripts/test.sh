#!/usr/bin/env bash
# Set-up as setup.sh (with warnings as errors), then the whole test suite.
# Prints only the failing tests with their output and the summary line.
# Usage: test.sh [build-dir] [extra cmake args...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true
bash "$here/scripts/setup.sh" "$build" -DQLR_WERROR=ON "$@"
cd "$build"
jobs="${QLR_TEST_JOBS:-$(nproc)}"
set +e
ctest --output-on-failure -j "$jobs" 2>&1 | awk '
  /^Test project /                          { next }
  /^ *Start +[0-9]+: /                      { next }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed / { next }
  /^Total Test time/                        { next }
  /^[[:space:]]*$/                          { next }
  { print }'
status=("${PIPESTATUS[@]}")
set -e
exit "${status[0]}"
