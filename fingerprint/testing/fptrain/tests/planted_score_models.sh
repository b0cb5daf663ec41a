#!/usr/bin/env bash
# Stands in for the score-model trainer in the checks of check_score_models_run.sh: ignores
# its arguments and prints the first PLANTED_LINES lines of PLANTED_SOURCE (all of it when
# PLANTED_LINES is unset), the same in every run, as two runs cut short at the same place.
set -euo pipefail
if [ -n "${PLANTED_LINES:-}" ]; then
  head -n "$PLANTED_LINES" "$PLANTED_SOURCE"
else
  cat "$PLANTED_SOURCE"
fi
