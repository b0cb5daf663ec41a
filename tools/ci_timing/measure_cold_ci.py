#!/usr/bin/env python3
"""Measures what a new machine waits for: `.ci/run` on a fresh clone with an empty compiler cache.

    tools/ci_timing/measure_cold_ci.py [--cores 8] [--work DIR] [--keep] [--default-only]

Clones the checkout's HEAD into a new directory, points ccache at an empty cache there, pins
the run to the first N cores (NATIVE_JOBS=N) and runs `.ci/run` (or, with --default-only,
`NATIVE_SKIP_ASAN=1 NATIVE_SKIP_ARMHF=1 scripts/build`). Every output line is stamped as it
arrives, so the report splits the run at the scripts' own "== " headings: the dependency
install, each preset's configure and build, each test run (the test runs overlap, so their
times add up to more than the test phase's). It then gives the disk each build
tree takes and the longest compile units and link steps of each tree's ninja log. The clone is
removed at the end unless --keep is given.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HEADING = re.compile(r"^== (.*)$")
DONE = "done: "


def split_phases(stamped_lines, start, end):
    """[(heading, seconds)] from (time, line) pairs, in the order the phases began.

    A phase runs from its "== " heading to its own "== done: <heading>" line when one follows
    (scripts/test runs its test runs side by side and marks each run's end so), otherwise to
    the next heading. Lines before the first heading are the dependency install
    (scripts/install-deps)."""
    lines = list(stamped_lines)
    headings = [(stamp, match.group(1)) for stamp, match in
                ((stamp, HEADING.match(line)) for stamp, line in lines) if match]
    ends = {}
    for stamp, name in headings:
        if name.startswith(DONE):
            ends.setdefault(name[len(DONE):], []).append(stamp)
    opened = [(stamp, name) for stamp, name in headings if not name.startswith(DONE)]
    phases = [("install dependencies", (opened[0][0] if opened else end) - start)]
    for index, (stamp, name) in enumerate(opened):
        marked = [e for e in ends.get(name, []) if e >= stamp]
        if marked:
            finish = min(marked)
            ends[name].remove(finish)
        else:
            finish = opened[index + 1][0] if index + 1 < len(opened) else end
        phases.append((name, finish - stamp))
    return [(n, s) for n, s in phases if s > 0 or n != "install dependencies"]


def span(stamped_lines, prefix, end):
    """Seconds from the first heading that starts with `prefix` to the last such heading's
    "== done: " line (or to `end` when one never ends): the wall time of runs that overlap."""
    first, last, open_runs = None, None, 0
    for stamp, line in stamped_lines:
        match = HEADING.match(line)
        if not match:
            continue
        name = match.group(1)
        if name.startswith(prefix):
            first = stamp if first is None else first
            open_runs += 1
        elif name.startswith(DONE + prefix):
            last = stamp
            open_runs -= 1
    if first is None:
        return 0.0
    return (end if open_runs > 0 or last is None else last) - first


def ninja_steps(log_text, tree=""):
    """[(milliseconds, output)] of the newest run of each output in a .ninja_log (format v5).

    A custom command's output may be logged by its absolute path as well; below `tree` it is
    counted once, by its path relative to the tree."""
    prefix = tree.rstrip("/") + "/" if tree else None
    newest = {}
    for line in log_text.splitlines():
        if line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 4:
            continue
        begin, finish, output = int(fields[0]), int(fields[1]), fields[3]
        if prefix and output.startswith(prefix):
            output = output[len(prefix):]
        newest[output] = finish - begin
    return [(ms, out) for out, ms in newest.items()]


def is_link(output):
    """Libraries and programs: the outputs that a link step writes."""
    base = os.path.basename(output)
    return base.endswith((".so", ".a")) or ("." not in base and "CMakeFiles" not in output)


def is_compile(output):
    return output.endswith(".o")


def summarise_tree(tree, top=12):
    """Text lines for one build tree: its size, compile and link totals, the largest steps."""
    lines = []
    size = subprocess.run(["du", "-sb", tree], capture_output=True, text=True).stdout.split()
    if size:
        lines.append(f"{os.path.basename(tree)}: {int(size[0]) / 2**30:.1f} GiB on disk")
    log = os.path.join(tree, ".ninja_log")
    if not os.path.exists(log):
        return lines
    with open(log) as f:
        steps = ninja_steps(f.read(), os.path.abspath(tree))
    compiles = sorted((s for s in steps if is_compile(s[1])), reverse=True)
    links = sorted((s for s in steps if is_link(s[1])), reverse=True)
    lines.append(f"  compile: {len(compiles)} units, {sum(ms for ms, _ in compiles) / 1000:.0f} s of wall time in all")
    lines.append(f"  link: {len(links)} steps, {sum(ms for ms, _ in links) / 1000:.0f} s of wall time in all")
    for title, group in (("largest compile units", compiles), ("largest link steps", links)):
        lines.append(f"  {title}:")
        lines.extend(f"    {ms / 1000:7.1f} s  {out}" for ms, out in group[:top])
    return lines


def run_stamped(command, cwd, env, log_path):
    """Runs command, copying its output to log_path; returns [(time, line)], start, end, code."""
    stamped = []
    start = time.monotonic()
    with open(log_path, "w") as log, subprocess.Popen(
            command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL, text=True, errors="replace") as process:
        for line in process.stdout:
            now = time.monotonic()
            log.write(f"{now - start:9.1f} {line}")
            stamped.append((now, line.rstrip("\n")))
        code = process.wait()
    return stamped, start, time.monotonic(), code


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cores", type=int, default=8)
    parser.add_argument("--work", help="directory for the clone and the cache (default: a new temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the clone and its build trees")
    parser.add_argument("--default-only", action="store_true",
                        help="time only NATIVE_SKIP_ASAN=1 NATIVE_SKIP_ARMHF=1 scripts/build")
    args = parser.parse_args()

    top = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                         check=True).stdout.strip()
    work = args.work or tempfile.mkdtemp(prefix="cold-ci-")
    clone = os.path.join(work, "clone")
    subprocess.run(["git", "clone", "--quiet", "--no-local", top, clone], check=True)
    env = dict(os.environ, CCACHE_DIR=os.path.join(work, "ccache"), NATIVE_JOBS=str(args.cores), CI="true")
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:args.cores])
    if args.default_only:
        env.update(NATIVE_SKIP_ASAN="1", NATIVE_SKIP_ARMHF="1")
        command = ["taskset", "-c", cpus, "scripts/build"]
    else:
        command = ["taskset", "-c", cpus, "bash", ".ci/run"]
    stamped, start, end, code = run_stamped(command, clone, env, os.path.join(work, "run.log"))

    print(f"{' '.join(command[3:])} on {args.cores} cores (CPUs {cpus}), fresh clone, empty ccache: "
          f"exit {code}, {(end - start) / 60:.1f} min")
    for name, seconds in split_phases(stamped, start, end):
        print(f"  {seconds / 60:6.1f} min  {name}")
    tests = span(stamped, "tests: ", end)
    if tests:
        print(f"  {tests / 60:6.1f} min  all test runs, side by side")
    builds = os.path.join(clone, "build")
    for tree in sorted(os.listdir(builds)) if os.path.isdir(builds) else []:
        path = os.path.join(builds, tree)
        if os.path.isdir(path) and tree != "third_party":
            print("\n".join(summarise_tree(path)))
    print(f"log: {os.path.join(work, 'run.log')}")
    if not args.keep:
        shutil.rmtree(clone, ignore_errors=True)
        shutil.rmtree(env["CCACHE_DIR"], ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
