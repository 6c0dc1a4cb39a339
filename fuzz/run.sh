#!/usr/bin/env bash
# Runs the deck fuzz target. Usage: fuzz/run.sh [build-folder] [seconds] [extra libFuzzer flags...]
# The working corpus lives in <build-folder>/fuzz-corpus; the decks of tests/decks and
# examples/ and those spelled inline in the tests are read as seeds; crashes land in <build-folder>/fuzz-findings/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-fuzz}"
seconds="${2:-600}"
shift $(( $# > 2 ? 2 : $# ))
mkdir -p "$build/fuzz-corpus" "$build/fuzz-findings" "$build/fuzz-seeds"
# Only deck-like files seed the run; result tables would only slow it down.
(cd "$here" && find tests/decks examples -type f \( -name '*.inp' -o -name '*.inc' \)) |
  while read -r deck; do cp -f "$here/$deck" "$build/fuzz-seeds/${deck//\//_}"; done
python3 "$here/fuzz/test_deck_seeds.py" "$here/tests" "$build/fuzz-seeds"
# The run uses its own copy, so the target can be rebuilt while it runs.
cp -f "$build/fuzz_deck" "$build/fuzz_deck.run"
exec "$build/fuzz_deck.run" "$build/fuzz-corpus" "$build/fuzz-seeds" \
  -dict="$here/fuzz/deck.dict" -max_len=4096 -timeout=5 -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-findings/" "$@"
