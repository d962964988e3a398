#!/usr/bin/env bash
# Runs ctest with as many tests at once as there are processors, and no new one while the machine's
# load is that high (ctest's --test-load), but never waits for good: ctest holds tests back in
# silence for as long as the load stays up, so when none of its tests runs and none has started for
# VELTRIN_TEST_LOAD_WAIT seconds (120 by default), it is stopped and the tests it has not run yet
# run in a second ctest run without the load limit. The wait is said once it has lasted a few
# seconds.
#
#   scripts/ctest-bounded.sh [CTEST-ARGUMENT...]
#
# The exit status is ctest's, or 8 (ctest's own for failed tests) when only tests of the first run
# failed. Those are listed after the second run's summary and kept in the test folder's
# Testing/Temporary/LastTestsFailed.log with the second run's.
set -euo pipefail

jobs=$(nproc)
bound=${VELTRIN_TEST_LOAD_WAIT:-120}
case "$bound" in
  '' | *[!0-9]*) echo "VELTRIN_TEST_LOAD_WAIT must be a whole number of seconds" >&2; exit 2 ;;
esac
# Idle for this long, ctest is held back by the load rather than between two tests.
say_after=$((bound < 10 ? bound / 2 : 5))

test_dir=.
for ((i = 1; i <= $#; i++)); do
  if [ "${!i}" = --test-dir ]; then
    next=$((i + 1))
    test_dir=${!next}
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tests this run covers, as "NUMBER NAME", in ctest's order: the number is the one its lines
# about the test show, and the place in this list the one its -I option takes.
ctest -N "$@" | sed -n 's/^ *Test *#\([0-9][0-9]*\): \(.*\)$/\1 \2/p' >"$work/tests"

# Reads the first run's output so far against the list of its tests; prints, as asked by `what`:
#   activity  the number of its lines that start or end a test, then how many run now
#   left      the places in the list of the tests that have not ended
#   failed    "NUMBER:NAME" of each that ended in failure (as in LastTestsFailed.log)
# A line counts only with a number and a name of this run, so that the output of a failed test
# that ran ctest itself is not taken for the run's own.
read_run() {
  awk -v what="$1" '
    FNR == NR { number = $1; sub(/^[0-9]+ /, ""); name[number] = $0; place[number] = FNR; next }
    match($0, /^ *Start +[0-9]+: /) {
      number = $0; sub(/^ *Start +/, "", number); sub(/: .*/, "", number)
      if (number in name && substr($0, RLENGTH + 1) == name[number]) { started[number] = 1; activity++ }
      next
    }
    match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
      number = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#/, "", number); sub(/: .*/, "", number)
      rest = substr($0, RLENGTH + 1)
      if (number in name && index(rest, name[number] " ") == 1) {
        ended[number] = 1; activity++
        if (rest !~ /(  Passed|Skipped|Disabled)/) failed[number] = 1
      }
    }
    END {
      if (what == "activity") {
        running = 0
        for (number in started) if (!(number in ended)) running++
        print activity + 0, running
      } else if (what == "left") {
        for (number in name) if (!(number in ended)) print place[number]
      } else {
        for (number in failed) print number ":" name[number]
      }
    }' "$work/tests" "$work/first.log" | sort -n
}

load() { cut -d' ' -f1 /proc/loadavg; }

# The first run, with the load limit, watched.
: >"$work/first.log"
exec {shown}> >(tee "$work/first.log")
shower=$!
status=0
ctest -j "$jobs" --test-load "$jobs" "$@" >&"$shown" 2>&1 &
first=$!
last_activity=-1
idle_since=$SECONDS
said=0
stopped=0
while kill -0 "$first" 2>/dev/null; do
  sleep 1
  read -r activity running < <(read_run activity)
  if [ "$activity" != "$last_activity" ] || [ "$running" != 0 ]; then
    last_activity=$activity
    idle_since=$SECONDS
    said=0
    continue
  fi
  idle=$((SECONDS - idle_since))
  if [ "$said" = 0 ] && [ "$idle" -ge "$say_after" ]; then
    echo "The machine's load is $(load), about its $jobs processors or above: ctest holds new tests back (up to $((bound - idle)) s more, then they start regardless)."
    said=1
  fi
  if [ "$idle" -ge "$bound" ] && kill -0 "$first" 2>/dev/null; then
    stopped=1
    kill -TERM "$first" 2>/dev/null || true
    break
  fi
done
wait "$first" || status=$?
exec {shown}>&-
wait "$shower" || true
[ "$stopped" = 1 ] || exit "$status"

mapfile -t left < <(read_run left)
mapfile -t first_failed < <(read_run failed)
echo "ctest held new tests back for $bound s while the machine's load stayed high (now $(load)); the ${#left[@]} tests it had not run start now without the load limit."
status=0
if [ "${#left[@]}" -gt 0 ]; then
  selection=$(IFS=,; echo "0,0,0,${left[*]}")
  ctest -j "$jobs" "$@" -I "$selection" || status=$?
fi
if [ "${#first_failed[@]}" -gt 0 ]; then
  echo "Before the load limit was lifted, these tests failed:"
  printf '\t%s\n' "${first_failed[@]}"
  failed_log=$test_dir/Testing/Temporary/LastTestsFailed.log
  mkdir -p "$(dirname "$failed_log")"
  { [ "$status" = 0 ] || cat "$failed_log" 2>/dev/null || true; printf '%s\n' "${first_failed[@]}"; } \
    >"$work/failed" && mv "$work/failed" "$failed_log"
  [ "$status" != 0 ] || status=8
fi
exit "$status"
