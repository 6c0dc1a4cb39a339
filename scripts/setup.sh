#!/usr/bin/env bash
# Installs what is missing (Debian packages), then configures and builds.
# Quiet when everything is already in place; a failed configure or build exits
# non-zero and shows the compiler's messages.
# Usage: setup.sh [build-dir] [extra cmake args...]
# Extra cmake arguments (re)configure the build folder even when it exists.
# QLR_BUILD_JOBS sets the number of parallel build jobs (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true
jobs="${QLR_BUILD_JOBS:-$(nproc)}"

packages=(cmake ninja-build g++ libgtest-dev libeigen3-dev libsuitesparse-dev liblapack-dev libblas-dev libopenblas0-openmp libomp-dev pkg-config libpetsc-real-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
elif [ $# -gt 0 ]; then
  cmake -S "$here" -B "$build" "$@" >/dev/null
fi

# Progress lines and "no work to do" are noise; everything else (the
# compiler's errors and warnings) is shown. The build's own status decides.
set +e
cmake --build "$build" -j "$jobs" 2>&1 | grep -v -E '^\[[0-9]+/[0-9]+\] |^ninja: no work to do\.$'
status=("${PIPESTATUS[@]}")
set -e
if [ "${status[0]}" -ne 0 ]; then
  echo "setup.sh: build failed (exit ${status[0]})" >&2
  exit "${status[0]}"
fi
