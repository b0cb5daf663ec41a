#!/usr/bin/python3
"""Instruction counts per call of the fingerprint matcher's verification operations.

Runs the driver (fp_matcher_instruction_counts) once per operation under callgrind,
collecting only inside its RunMeasured function, and divides the instructions executed by
the number of calls. Each count is compared with the operation's latest entry in the
history file; a rise over 10 % is flagged in the output. Flags never fail the run: only a
driver or valgrind failure does (exit 1).

  instruction_counts.py --driver PATH [--valgrind PATH] [--history FILE] [--record LABEL]

--record appends the measured counts to the history under LABEL (a commit or a date).
History lines: LABEL OPERATION INSTRUCTIONS_PER_CALL; '#' starts a comment.
"""

import argparse
import os
import subprocess
import sys
import tempfile

# Calls per operation: enough to make the per-call figure stable, few enough for CI.
CALLS = {
    "qox_search_3_sampled": 20,
    "qox_search_3": 20,
    "qox_search_24_sampled": 5,
    "qox_search_24": 5,
    "ridgemap_compare": 10,
    "ridgemap_extract_160": 2,
    "ridgemap_extract_88x112": 2,
    "minutiae_map_match": 200,
    "extract_74_160": 2,
    "extract_74_88x112": 2,
    "extract_67_160": 2,
}
RISE_FLAGGED = 0.10


def read_history(path):
    latest = {}
    if not path or not os.path.exists(path):
        return latest
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 3:
                raise SystemExit(f"{path}:{number}: expected LABEL OPERATION COUNT")
            latest[fields[1]] = (fields[0], int(fields[2]))
    return latest


def total_instructions(callgrind_out):
    """The Ir total of a callgrind output file (its 'totals:' or 'summary:' line)."""
    with open(callgrind_out, encoding="utf-8") as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {callgrind_out}")


def measure(driver, valgrind, operation, calls, work):
    out = os.path.join(work, f"callgrind.{operation}")
    command = [valgrind, "--tool=callgrind", "--collect-atstart=no",
               "--toggle-collect=*RunMeasured*", f"--callgrind-out-file={out}",
               driver, operation, str(calls)]
    run = subprocess.run(command, capture_output=True, text=True, check=False)
    if run.returncode != 0 or run.stdout.split() != [operation, str(calls)]:
        raise RuntimeError(f"{operation}: driver or valgrind failed ({run.returncode}):\n{run.stderr[-2000:]}")
    total = total_instructions(out)
    if total == 0:
        raise RuntimeError(f"{operation}: nothing was collected (toggle not found?)")
    return total // calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True)
    parser.add_argument("--valgrind", default="valgrind")
    parser.add_argument("--history")
    parser.add_argument("--record", metavar="LABEL")
    parser.add_argument("--only", nargs="*", help="measure only these operations")
    args = parser.parse_args()

    listed = subprocess.run([args.driver, "--list"], capture_output=True, text=True, check=True)
    operations = listed.stdout.split()
    unknown = [op for op in operations if op not in CALLS]
    if unknown:
        raise SystemExit(f"no call count for {unknown}")
    if args.only:
        operations = [op for op in operations if op in args.only]
    latest = read_history(args.history)

    measured = {}
    flagged = []
    with tempfile.TemporaryDirectory() as work:
        print(f"{'operation':24} {'instructions/call':>18} {'previous':>14} {'change':>8}")
        for operation in operations:
            try:
                count = measure(args.driver, args.valgrind, operation, CALLS[operation], work)
            except RuntimeError as error:
                print(error, file=sys.stderr)
                return 1
            measured[operation] = count
            previous = latest.get(operation)
            change = ""
            mark = ""
            if previous:
                ratio = count / previous[1] - 1
                change = f"{100 * ratio:+.1f}%"
                if ratio > RISE_FLAGGED:
                    mark = f"  RISE over {100 * RISE_FLAGGED:.0f}% since {previous[0]}"
                    flagged.append(operation)
            prior = str(previous[1]) if previous else "-"
            print(f"{operation:24} {count:18d} {prior:>14} {change:>8}{mark}")
    if flagged:
        print(f"flagged: {' '.join(flagged)}")
    if args.record:
        if not args.history:
            raise SystemExit("--record needs --history")
        with open(args.history, "a", encoding="utf-8") as f:
            for operation, count in measured.items():
                f.write(f"{args.record} {operation} {count}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
