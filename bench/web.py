#!/usr/bin/env python3
"""Speed of the browser build: MIPS of the integer workloads on the desktop
program, on the browser build's Node program and in the page (Debian's
Chromium, headless, driven by web/tests/drive.mjs), interleaved, several
times; writes the medians and the ratios to the desktop as a Markdown table.

    python3 bench/web.py [--runs N] [--build DIR] [--output FILE]

The page runs each workload as a boot image chosen on the page, paced as
the page paces every guest (slices for up to 10 ms of each animation frame):
its time is from the start of the machine to its stop. Every run must print
the checksum the desktop program prints.
"""

import argparse
import datetime
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as harness  # noqa: E402  (bench/run.py: the workloads' manifest and runs)

# The desktop program with its compiling tier (where built in) and as the
# interpreter alone, which is what the browser build runs.
TARGETS = ("desktop", "interpreter", "node", "page")
CHROMIUM = "/usr/bin/chromium"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=3, help="runs of each workload on each target (default 3)")
    p.add_argument("--build", default=os.path.join(harness.SOURCE_DIR, "build"), help="CMake build directory")
    p.add_argument("--output", default=os.path.join(harness.SOURCE_DIR, "bench", "web.md"))
    return p.parse_args()


def program_runs(target, workloads, build_dir, scratch):
    """{name: (seconds, output)} of one run of each workload by a program."""
    program = {"desktop": [os.path.join(build_dir, "veltrin")],
               "interpreter": [os.path.join(build_dir, "veltrin"), "--jit", "off"],
               "node": [os.path.join(build_dir, "web", "veltrin-node")]}[target]
    return {w["name"]: harness.run_once(program + ["--noscreen", os.path.join(scratch, w["name"] + ".bin")], False)
            for w in workloads}


def page_runs(workloads, build_dir, scratch, round_dir):
    """{name: (seconds, output)} of one run of each workload in the page, in one browser."""
    steps = ["open"]
    for w in workloads:
        steps += [f"boot-image:{os.path.join(scratch, w['name'] + '.bin')}", f"wait-stop:{w['name']}",
                  f"serial:{w['name']}"]
    page = "file://" + os.path.join(build_dir, "web", "page", "index.html")
    driver = os.path.join(harness.SOURCE_DIR, "web", "tests", "drive.mjs")
    r = subprocess.run(["node", driver, CHROMIUM, page, os.path.join(round_dir, "profile"), round_dir] + steps,
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise harness.Refused(f"the page's driver failed:\n{r.stdout}{r.stderr}")
    results = {}
    for w in workloads:
        with open(os.path.join(round_dir, w["name"] + ".ms")) as f:
            seconds = float(f.read()) / 1000
        with open(os.path.join(round_dir, w["name"] + ".txt")) as f:
            results[w["name"]] = (seconds, f.read())
    return results


def measure(workloads, runs, build_dir, scratch):
    """{name: {target: [seconds]}} and {name: instructions}."""
    samples = {w["name"]: {t: [] for t in TARGETS} for w in workloads}
    checksums = {}
    instructions = {}
    for run in range(runs):
        order = TARGETS[run % len(TARGETS):] + TARGETS[:run % len(TARGETS)]
        for target in order:
            with tempfile.TemporaryDirectory(prefix="veltrin-web-bench-") as round_dir:
                results = (page_runs(workloads, build_dir, scratch, round_dir) if target == "page"
                           else program_runs(target, workloads, build_dir, scratch))
            for name, (seconds, out) in results.items():
                harness.record_checksum(checksums, name, target, harness.field(out, "checksum", [target, name]))
                count = int(harness.field(out, "instret", [target, name]))
                if instructions.setdefault(name, count) != count:
                    raise harness.Refused(f"{name}: {target} counted {count} instructions, earlier {instructions[name]}")
                samples[name][target].append(seconds)
            print(f"run {run + 1}/{runs} {target}", file=sys.stderr)
    return samples, instructions


def table(workloads, samples, instructions, runs):
    mips = {w["name"]: {t: instructions[w["name"]] / statistics.median(samples[w["name"]][t]) / 1e6
                        for t in TARGETS} for w in workloads}
    lines = [
        "# Browser build: MIPS of the integer workloads",
        "",
        f"Written by `python3 bench/web.py` on {datetime.date.today()}, revision {harness.git_revision()},",
        f"{harness.cpu_model()}; medians of {runs} runs, interleaved.",
        "",
        "- desktop: `build/veltrin --noscreen`, with the compiling tier where it is built in;",
        "- interpreter: the same with `--jit off`, the interpreter that the browser build runs;",
        f"- Node: `build/web/veltrin-node --noscreen` (Node {node_version()});",
        f"- page: the workload booted on the page in Chromium headless ({chromium_version()}),",
        "  paced by animation frames (up to 10 ms of slices a frame), from the machine's start to its stop.",
        "",
        "No bound is checked.",
        "",
        "| workload | instructions | desktop MIPS | interpreter MIPS | Node MIPS | page MIPS "
        "| page / desktop | page / interpreter |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for w in workloads:
        m = mips[w["name"]]
        lines.append(f"| {w['name']} | {instructions[w['name']]:,} | {m['desktop']:.0f} | {m['interpreter']:.0f} | "
                     f"{m['node']:.0f} | {m['page']:.0f} | {m['page'] / m['desktop']:.2f} | "
                     f"{m['page'] / m['interpreter']:.2f} |")

    def mean_ratio(target, reference):
        return harness.geomean([mips[w["name"]][target] / mips[w["name"]][reference] for w in workloads])

    lines += ["", "Geometric means of the ratios: page / desktop " + f"{mean_ratio('page', 'desktop'):.2f}, "
              f"page / interpreter {mean_ratio('page', 'interpreter'):.2f}, "
              f"Node / interpreter {mean_ratio('node', 'interpreter'):.2f}.", ""]
    return "\n".join(lines)


def node_version():
    return subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()


def chromium_version():
    out = subprocess.run([CHROMIUM, "--version"], capture_output=True, text=True).stdout
    return " ".join(out.split()[:2])


def main():
    args = parse_args()
    workloads = [w for w in harness.read_manifest(args.build) if w["group"] == "integer"]
    with tempfile.TemporaryDirectory(prefix="veltrin-web-bench-") as scratch:
        for w in workloads:
            with open(w["image"], "rb") as src, open(os.path.join(scratch, w["name"] + ".bin"), "wb") as dst:
                dst.write(src.read())
        try:
            samples, instructions = measure(workloads, args.runs, args.build, scratch)
        except harness.Refused as refusal:
            sys.exit(str(refusal))
    text = table(workloads, samples, instructions, args.runs)
    with open(args.output, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
