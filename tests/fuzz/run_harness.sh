#!/usr/bin/env bash
# run_harness.sh HARNESS CORPUS WORK [libFuzzer flags...]
# One brief fuzzing run: reads the committed CORPUS, writes new inputs and
# any crash into WORK (which it empties first and owns), and on failure
# names the reproducer and the command that replays it.
# With FUZZ_EXPECT_REPORT=REGEX (the canary), the run counts as failed only
# when the output holds that report: a run that fails for any other reason,
# such as a missing corpus or an uninstrumented build, exits 0, which the
# canary's WILL_FAIL turns into a failure.
set -u
harness=$1 corpus=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/new" "$work/crashes"
if [ ! -d "$corpus" ] || [ -z "$(ls -A "$corpus")" ]; then
  echo "run_harness: no seeds in $corpus" >&2
  status=1
else
  "$harness" -artifact_prefix="$work/crashes/" "$@" "$work/new" "$corpus" 2>&1 | tee "$work/output.log"
  status=${PIPESTATUS[0]}
fi
if [ "$status" -ne 0 ]; then
  for f in "$work"/crashes/*; do
    [ -e "$f" ] || continue
    echo "run_harness: reproducer $f"
    echo "run_harness: replay with: $harness $f"
  done
fi
if [ -n "${FUZZ_EXPECT_REPORT:-}" ]; then
  if [ "$status" -ne 0 ] && grep -Eq "$FUZZ_EXPECT_REPORT" "$work/output.log" 2>/dev/null; then
    exit 1
  fi
  echo "run_harness: the expected report ($FUZZ_EXPECT_REPORT) did not appear" >&2
  exit 0
fi
exit "$status"
