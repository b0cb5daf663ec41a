#!/usr/bin/env bash
# The score-model trainer's small CI run, twice: in four workers and in one. Both runs must
# succeed, print the same bytes, and print a whole model source: its lookup table names every
# list asked for and its closing function is there. Two runs that both print nothing, or
# both stop at the same place, compare equal and would otherwise pass.
#
# usage: check_score_models_run.sh TRAINER LIST...
#   TRAINER is the trainer program (or a stand-in that prints a model source).
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 TRAINER LIST..." >&2
  exit 2
fi
trainer=$1
shift
lists=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/score-models-run.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# The two runs side by side, as they share no files.
run_args=(--masters 3 --impressions 2 --trials 10 --calibration-ranges 2)
"$trainer" "${run_args[@]}" "${lists[@]}" > "$work/four_workers.cc" &
four_workers=$!
"$trainer" "${run_args[@]}" --jobs 1 "${lists[@]}" > "$work/one_worker.cc" &
one_worker=$!
status=0
if ! wait "$four_workers"; then
  echo "the run in four workers failed"
  status=1
fi
if ! wait "$one_worker"; then
  echo "the run in one worker failed"
  status=1
fi
if ! cmp "$work/four_workers.cc" "$work/one_worker.cc"; then
  echo "the runs in four workers and in one differ"
  status=1
fi
# The lookup table and the function that reads it come last: a run cut short lacks them.
for list in "${lists[@]}"; do
  if ! grep -qF "    {\"$list\", " "$work/four_workers.cc"; then
    echo "the run's output does not name the list $list"
    status=1
  fi
done
if [ "$(tail -n 1 "$work/four_workers.cc")" != "}" ] ||
   ! grep -qF "kq_score_model_list kq_variant_model_list(const char* variant_name) {" "$work/four_workers.cc"; then
  echo "the run's output does not end with its lookup function"
  status=1
fi
exit $status
