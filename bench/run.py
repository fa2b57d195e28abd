#!/usr/bin/env python3
"""Benchmark harness: runs every guest workload on veltrin (with and without
the translation passes), on qemu-riscv32 and as a native program, interleaved,
several times, and writes the medians and ratios as a Markdown table.

    python3 bench/run.py [--runs N] [--build DIR] [--only NAME,...] [--output FILE] [--baseline VELTRIN]

It builds the workloads first (target bench_workloads). Every run must print
the checksum that qemu-riscv32 prints for the same workload, and veltrin must
count the same guest instructions with and without the passes; otherwise the
harness stops without writing anything. With --baseline, a second veltrin
binary (for example a build of an earlier revision) runs every workload too,
interleaved with the others, and the speed-up against it is reported.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from math import exp, log

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# How each target is run; veltrin runs headless. "baseline" joins them when a
# baseline binary is given.
TARGETS = ("veltrin", "nopasses", "qemu", "native")
BASELINE = "baseline"
# Runs of the image that exits at once, for the start-up time.
STARTUP_RUNS = 21
# Targets that the run must meet.
STARTUP_LIMIT_MS = 10.0
RSS_LIMIT_MIB = 8.0
# The workload whose code outgrows the first block map may use more.
BLOCKS_RSS_LIMIT_MIB = 16.0
BASELINE_RATIO_MIN = 2.0
# The figure checked; the aim beyond it stays QEMU_RATIO_AIM.
QEMU_RATIO_MIN = 0.35
QEMU_RATIO_AIM = 0.5
BLOCKS_RATIO_MIN = 0.5


class Refused(Exception):
    pass


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=5, help="runs of each workload on each target (default 5)")
    p.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"), help="CMake build directory")
    p.add_argument("--only", help="comma-separated workloads to run (the table is then printed, not written)")
    p.add_argument("--output", default=os.path.join(SOURCE_DIR, "bench", "results.md"))
    p.add_argument("--no-build", action="store_true", help="use the workloads as they are built")
    p.add_argument("--baseline", metavar="VELTRIN",
                   help="another veltrin binary to run interleaved with the others and compare against")
    return p.parse_args()


def build(build_dir):
    # The workloads are guest images: scripts/run.sh may have configured the
    # build without them.
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "-B", build_dir, "-DVELTRIN_GUESTS=ON"], check=True, stdout=subprocess.DEVNULL)
    jobs = str(min(os.cpu_count() or 1, 6))
    subprocess.run(["cmake", "--build", build_dir, "-j", jobs, "--target", "bench_workloads"],
                   check=True, stdout=subprocess.DEVNULL)


def read_manifest(build_dir):
    workloads = []
    with open(os.path.join(build_dir, "bench", "workloads.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, group, image, qemu_program, native_program = line.split()
            workloads.append(dict(name=name, group=group, image=image, qemu=qemu_program, native=native_program))
    return workloads


def is_veltrin(target):
    return target in ("veltrin", "nopasses", BASELINE)


def command_of(target, workload, build_dir, scratch, baseline=None):
    if is_veltrin(target):
        binary = baseline if target == BASELINE else os.path.join(build_dir, "veltrin")
        # Start-up writes the image's ELF wrapper beside it: keep that out of the build tree.
        return [binary, "--noscreen", os.path.join(scratch, workload["name"] + ".bin")]
    if target == "qemu":
        return ["qemu-riscv32", workload["qemu"]]
    return [workload["native"]]


def run_once(command, passes_off):
    """Runs one program to its end: (seconds, standard output)."""
    env = dict(os.environ, VELTRIN_NO_PASSES="1" if passes_off else "0")
    start = time.perf_counter()
    r = subprocess.run(command, capture_output=True, env=env)
    seconds = time.perf_counter() - start
    if r.returncode != 0 or r.stderr:
        raise Refused(f"{' '.join(command)} ended with status {r.returncode}: {r.stderr.decode(errors='replace')}")
    return seconds, r.stdout.decode(errors="replace")


def peak_rss_kib(command):
    """Peak RSS of one more run, from GNU time: a child of this process would
    count the interpreter's own pages that it had before its exec."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        _, out = run_once(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, False)
        return int(report.read().split()[-1]), out


def field(output, name, command):
    m = re.search(rf"^{name} (\S+)$", output, re.M)
    if not m:
        raise Refused(f"{' '.join(command)} printed no {name} line:\n{output}")
    return m.group(1)


def record_checksum(checksums, name, target, checksum):
    """Refuses a checksum that differs from any printed before for the same
    workload; every target runs in the first round, qemu-riscv32 among them."""
    seen = checksums.setdefault(name, {})
    for other, value in seen.items():
        if value != checksum:
            raise Refused(f"{name}: {target} printed checksum {checksum}, {other} printed {value}")
    seen.setdefault(target, checksum)


def measure(workloads, runs, build_dir, scratch, targets, baseline):
    """Runs every target of every workload `runs` times, interleaved; returns
    {name: {target: [seconds]}}, {name: instructions} and {name: veltrin's peak RSS in KiB}."""
    samples = {w["name"]: {t: [] for t in targets} for w in workloads}
    checksums = {}
    instructions = {}
    rss = {}
    for run in range(runs):
        for w in workloads:
            # Rotate the order so that no target always runs after the same one.
            order = targets[run % len(targets):] + targets[:run % len(targets)]
            for target in order:
                command = command_of(target, w, build_dir, scratch, baseline)
                seconds, out = run_once(command, target == "nopasses")
                record_checksum(checksums, w["name"], target, field(out, "checksum", command))
                if is_veltrin(target):
                    count = int(field(out, "instret", command))
                    if instructions.setdefault(w["name"], count) != count:
                        raise Refused(f"{w['name']}: veltrin counted {count} guest instructions, "
                                      f"earlier {instructions[w['name']]}")
                samples[w["name"]][target].append(seconds)
            print(f"run {run + 1}/{runs} {w['name']}", file=sys.stderr)
    for w in workloads:
        command = command_of("veltrin", w, build_dir, scratch)
        rss[w["name"]], out = peak_rss_kib(command)
        record_checksum(checksums, w["name"], "veltrin", field(out, "checksum", command))
    return samples, instructions, rss


def geomean(values):
    return exp(sum(log(v) for v in values) / len(values)) if values else float("nan")


def git_revision():
    try:
        rev = subprocess.run(["git", "-C", SOURCE_DIR, "describe", "--always", "--dirty"], capture_output=True,
                             text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        rev = "unknown"
    return rev


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def qemu_version():
    out = subprocess.run(["qemu-riscv32", "--version"], capture_output=True, text=True).stdout
    return out.splitlines()[0] if out else "unknown"


def report(workloads, samples, instructions, rss, runs, targets):
    lines = []
    put = lines.append
    put("# Benchmark results")
    put("")
    put(f"Measured {datetime.date.today().isoformat()} at revision `{git_revision()}` on {cpu_model()} "
        f"({os.cpu_count()} CPUs), {qemu_version()}, {runs} interleaved runs of each program; times are "
        "medians of the whole process's wall time. Made by `python3 bench/run.py`.")
    put("")
    put("Speed ratios are reference time / veltrin time (1.0 = as fast as the reference, higher is faster). "
        "*passes gain* is the time without constant propagation and fusion (`VELTRIN_NO_PASSES=1`) / the time "
        "with them. Guest instructions are veltrin's instret count around the workload.")
    put("")
    with_baseline = BASELINE in targets
    if with_baseline:
        put("*vs baseline* is the time of the baseline veltrin (`--baseline`, an earlier build run interleaved "
            "with the others) / veltrin's time: the speed-up.")
        put("")
    put("| workload | group | guest instructions | veltrin s | MIPS | no passes s | passes gain | qemu s "
        "| vs qemu | native s | vs native |" + (" baseline s | vs baseline |" if with_baseline else "") +
        " peak RSS MiB |")
    put("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|" + ("--:|--:|" if with_baseline else "") + "--:|")
    ratios = {}
    for w in workloads:
        name = w["name"]
        if w["group"] == "startup":
            continue
        s = samples[name]
        t = {target: statistics.median(s[target]) for target in targets}
        mips = instructions[name] / t["veltrin"] / 1e6
        ratios[name] = dict(group=w["group"], qemu=t["qemu"] / t["veltrin"], native=t["native"] / t["veltrin"],
                            mips=mips, passes=t["nopasses"] / t["veltrin"])
        baseline_cells = ""
        if with_baseline:
            ratios[name]["baseline"] = t[BASELINE] / t["veltrin"]
            baseline_cells = f" {t[BASELINE]:.3f} | {ratios[name]['baseline']:.2f} |"
        put(f"| {name} | {w['group']} | {instructions[name]:,} | {t['veltrin']:.3f} | {mips:.0f} | "
            f"{t['nopasses']:.3f} | {ratios[name]['passes']:.2f} | {t['qemu']:.3f} | {ratios[name]['qemu']:.2f} | "
            f"{t['native']:.4f} | {ratios[name]['native']:.3f} |{baseline_cells} {rss[name] / 1024:.1f} |")
    put("")

    def group_geomean(group, key):
        return geomean([r[key] for r in ratios.values() if r["group"] == group])

    put("| summary | measured | target |")
    put("|---|--:|---|")

    def check(label, text, ok):
        put(f"| {label} | {text} | {'met' if ok else 'NOT met'} |")

    for group in ("integer", "float"):
        if not any(r["group"] == group for r in ratios.values()):
            continue
        g = group_geomean(group, "qemu")
        if group == "integer":
            check("geometric mean vs qemu, integer", f"{g:.2f}", g >= QEMU_RATIO_MIN)
        else:
            put(f"| geometric mean vs qemu, {group} | {g:.2f} | |")
        put(f"| geometric mean vs native, {group} | {group_geomean(group, 'native'):.3f} | |")
        put(f"| geometric mean passes gain, {group} | {group_geomean(group, 'passes'):.2f} | |")
        if with_baseline:
            g = group_geomean(group, "baseline")
            check(f"geometric mean vs baseline, {group}", f"{g:.2f}", g >= BASELINE_RATIO_MIN)
    if "manyblocks" in ratios and "smallloop" in ratios:
        r = ratios["manyblocks"]["mips"] / ratios["smallloop"]["mips"]
        check("manyblocks MIPS / smallloop MIPS", f"{r:.2f}", r >= BLOCKS_RATIO_MIN)
    peak = max(v for name, v in rss.items() if name != "manyblocks") / 1024
    check("peak RSS of veltrin, MiB", f"{peak:.1f}", peak <= RSS_LIMIT_MIB)
    if "manyblocks" in rss:
        peak = rss["manyblocks"] / 1024
        check("peak RSS of veltrin on manyblocks, MiB", f"{peak:.1f}", peak <= BLOCKS_RSS_LIMIT_MIB)
    startup = [w for w in workloads if w["group"] == "startup"]
    for w in startup:
        ms = statistics.median(samples[w["name"]]["veltrin"]) * 1000
        check("start-up to exit of an image that exits at once, ms", f"{ms:.1f}", ms < STARTUP_LIMIT_MS)
        put(f"| same under qemu-riscv32 / native, ms | {statistics.median(samples[w['name']]['qemu']) * 1000:.1f} / "
            f"{statistics.median(samples[w['name']]['native']) * 1000:.1f} | |")
    put("")
    put(f"Targets: integer geometric mean at least {QEMU_RATIO_MIN} x qemu-riscv32 (the aim stays "
        f"{QEMU_RATIO_AIM} x), peak RSS at most 8 MiB (16 MiB on "
        "manyblocks), integer and float geometric means at least 2.0 x the baseline when one is given, start-up under "
        "10 ms (the whole run of an image that exits at once bounds the start-up to its first guest "
        "instruction), manyblocks at least half the MIPS of smallloop (the same work in a loop that fits the "
        "block map). Where the time goes: [README.md](README.md#where-the-time-goes).")
    return "\n".join(lines) + "\n"


def main():
    args = parse_args()
    build_dir = os.path.abspath(args.build)
    if args.baseline and not os.access(args.baseline, os.X_OK):
        sys.exit(f"baseline veltrin is not an executable file: {args.baseline}")
    if not args.no_build:
        build(build_dir)
    workloads = read_manifest(build_dir)
    if args.only:
        wanted = args.only.split(",")
        unknown = set(wanted) - {w["name"] for w in workloads}
        if unknown:
            sys.exit(f"unknown workloads: {', '.join(sorted(unknown))}")
        workloads = [w for w in workloads if w["name"] in wanted]
    with tempfile.TemporaryDirectory(prefix="veltrin-bench-") as scratch:
        for w in workloads:
            shutil.copy(w["image"], os.path.join(scratch, w["name"] + ".bin"))
        try:
            timed = [w for w in workloads if w["group"] != "startup"]
            targets = TARGETS + ((BASELINE,) if args.baseline else ())
            samples, instructions, rss = measure(timed, args.runs, build_dir, scratch, targets, args.baseline)
            startup = [w for w in workloads if w["group"] == "startup"]
            startup_results = measure(startup, STARTUP_RUNS, build_dir, scratch, targets, args.baseline)
            for part, value in zip((samples, instructions, rss), startup_results):
                part.update(value)
        except Refused as e:
            sys.exit(f"refused: {e}")
    text = report(workloads, samples, instructions, rss, args.runs, targets)
    if args.only:
        print(text)
    else:
        with open(args.output, "w") as f:
            f.write(text)
        print(text)
        print(f"written to {os.path.relpath(args.output, SOURCE_DIR)}", file=sys.stderr)


if __name__ == "__main__":
    main()
