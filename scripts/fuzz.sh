#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UBSan) and runs each
# one, starting from the seed corpus in the repository. Inputs that find new paths go to a corpus
# in the build folder, never into the repository; a crashing input is kept there as crash-*.
#
#   scripts/fuzz.sh                          every target for 10 minutes
#   scripts/fuzz.sh --time 3600 config_view  one target for an hour
#   scripts/fuzz.sh --runs 1000000           every target for a million executions
#   scripts/fuzz.sh --build-dir DIR --time 3 --no-build json_record   (what CTest runs)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$root/build-fuzz"
limit=(-max_total_time=600)
build=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(json_record config_view pending_update log_line oauth_callback token_file build_output
    voice_names)
fi

if [ "$build" = 1 ]; then
  cmake -S "$root/fuzz" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$build_dir"
fi

status=0
for target in "${targets[@]}"; do
  seeds="$root/fuzz/corpus/$target"
  corpus="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$target"
  log="$build_dir/fuzz_$target.log"
  # The first folder takes new inputs; the seeds are only read.
  set +e
  # A smaller quarantine and no fill of new blocks keep the page faults of a large process down
  # (twice the executions a second); -print_funcs=0 spares a symbolizer run per new function.
  ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=32:max_malloc_fill_size=0}" \
  "$build_dir/fuzz_$target" "${limit[@]}" -max_len=65536 -rss_limit_mb=2048 -print_funcs=0 \
    -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1
  result=$?
  set -e
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|Done [0-9]+ runs)' "$log" || true
  if [ "$result" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "fuzz_$target found a fault; the input is in $artifacts" >&2
    status=1
  fi
done
exit $status
