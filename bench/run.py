#!/usr/bin/env python3
"""Benchmark harness: runs every guest workload on veltrin (with the compiling
tier where it is built in, with the interpreter alone, and without the
translation passes), on qemu-riscv32 and as a native program, interleaved,
several times, and writes the medians and ratios as a Markdown table.

    python3 bench/run.py [--runs N] [--build DIR] [--only NAME,...] [--output FILE] [--baseline VELTRIN]

It builds the workloads first (target bench_workloads). Every run must print
the checksum that qemu-riscv32 prints for the same workload, and veltrin must
count the same guest instructions in every way it runs; otherwise the
harness stops without writing anything. Whether the compiling tier is built
in is read from `veltrin --version`; without it there is no interpreter
column of its own (veltrin is the interpreter). With --baseline, a second
veltrin binary (for example a build of an earlier revision) runs every
workload too, interleaved with the others, and the speed-up against it is
reported.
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

# How each target is run; veltrin runs headless, as built (with the compiling
# tier where it is built in). "interpreter" (--jit off) joins them when the
# tier is built in, "baseline" when a baseline binary is given.
TARGETS = ("veltrin", "nopasses", "qemu", "native")
INTERPRETER = "interpreter"
BASELINE = "baseline"
# What `veltrin --version` says when the compiling tier is built in.
TIER_BUILT = "compiling tier: x86-64 (asmjit)"
# Variables that would change what a column measures.
TIER_VARIABLES = ("VELTRIN_NO_JIT", "VELTRIN_JIT_THRESHOLD", "VELTRIN_NO_PASSES")
# Runs of the image that exits at once, for the start-up time.
STARTUP_RUNS = 21
# Targets that the run must meet; the interpreter's own where it is veltrin's
# only tier or the interpreter column.
STARTUP_LIMIT_MS = 10.0
RSS_LIMIT_MIB = 8.0
# The workload whose code outgrows the first block map may use more.
BLOCKS_RSS_LIMIT_MIB = 16.0
BASELINE_RATIO_MIN = 2.0
# The figure checked; the aim beyond it stays QEMU_RATIO_AIM.
QEMU_RATIO_MIN = 0.35
QEMU_RATIO_AIM = 0.5
BLOCKS_RATIO_MIN = 0.5
# The compiling tier's targets: against qemu-riscv32 (integer), against the
# interpreter (integer, float; manyblocks with its compile cost; the loop
# that runs FENCE.I every pass), start-up and peak RSS.
TIER_QEMU_RATIO_MIN = 1.0
TIER_INTEGER_GAIN_MIN = 3.0
TIER_FLOAT_GAIN_MIN = 2.0
TIER_BLOCKS_GAIN_MIN = 1.0
TIER_FENCEI_GAIN_MIN = 0.9
TIER_STARTUP_LIMIT_MS = 3.0
TIER_RSS_LIMIT_MIB = 8.0
TIER_BLOCKS_RSS_LIMIT_MIB = 32.0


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
    return target in ("veltrin", INTERPRETER, "nopasses", BASELINE)


def tier_built(build_dir):
    """Whether veltrin says that its compiling tier is built in."""
    r = subprocess.run([os.path.join(build_dir, "veltrin"), "--version"], capture_output=True, text=True)
    return TIER_BUILT in r.stdout


def command_of(target, workload, build_dir, scratch, baseline=None):
    if is_veltrin(target):
        binary = baseline if target == BASELINE else os.path.join(build_dir, "veltrin")
        tier = ["--jit", "off"] if target == INTERPRETER else []
        # Start-up writes the image's ELF wrapper beside it: keep that out of the build tree.
        return [binary, "--noscreen"] + tier + [os.path.join(scratch, workload["name"] + ".bin")]
    if target == "qemu":
        return ["qemu-riscv32", workload["qemu"]]
    return [workload["native"]]


def run_once(command, passes_off):
    """Runs one program to its end: (seconds, standard output)."""
    env = {k: v for k, v in os.environ.items() if k not in TIER_VARIABLES}
    if passes_off:
        env["VELTRIN_NO_PASSES"] = "1"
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
    {name: {target: [seconds]}}, {name: instructions} and {name: {column: peak
    RSS in KiB}} of veltrin as built and of the interpreter column."""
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
                        raise Refused(f"{w['name']}: veltrin ({target}) counted {count} guest instructions, "
                                      f"earlier {instructions[w['name']]}")
                samples[w["name"]][target].append(seconds)
            print(f"run {run + 1}/{runs} {w['name']}", file=sys.stderr)
    for w in workloads:
        for column in (t for t in targets if t in ("veltrin", INTERPRETER)):
            command = command_of(column, w, build_dir, scratch)
            rss.setdefault(w["name"], {})[column], out = peak_rss_kib(command)
            record_checksum(checksums, w["name"], column, field(out, "checksum", command))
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


def report(workloads, samples, instructions, rss, runs, targets, loads):
    lines = []
    put = lines.append
    with_tier = INTERPRETER in targets
    with_baseline = BASELINE in targets
    put("# Benchmark results")
    put("")
    put(f"Measured {datetime.date.today().isoformat()} at revision `{git_revision()}` on {cpu_model()} "
        f"({os.cpu_count()} CPUs), {qemu_version()}, {runs} interleaved runs of each program; times are "
        "medians of the whole process's wall time. Made by `python3 bench/run.py`.")
    put("")
    put(f"The host's load average (1 minute) was {loads[0]:.1f} at the start and {loads[1]:.1f} at the end "
        f"({os.cpu_count()} CPUs): on a busy host every time is longer than on an idle one; the ratios come from "
        "runs interleaved in the same invocation.")
    put("")
    put("Speed ratios are reference time / veltrin time (1.0 = as fast as the reference, higher is faster). "
        "*passes gain* is the time without constant propagation and fusion (`VELTRIN_NO_PASSES=1`) / the time "
        "with them. Guest instructions are veltrin's instret count around the workload.")
    put("")
    if with_tier:
        put("*veltrin* runs as built, with the compiling tier; *interpreter* is the same binary with `--jit off`, "
            "the interpreter's baseline. *tier gain* is the interpreter's time / veltrin's time; *no passes* runs "
            "with the tier. *interp. vs qemu* is qemu's time / the interpreter's time.")
    else:
        put("This build has no compiling tier (`veltrin --version`): *veltrin* is the interpreter.")
    put("")
    if with_baseline:
        put("*vs baseline* is the time of the baseline veltrin (`--baseline`, an earlier build run interleaved "
            "with the others) / veltrin's time: the speed-up.")
        put("")
    header = "| workload | group | guest instructions | veltrin s | MIPS |"
    rule = "|---|---|--:|--:|--:|"
    if with_tier:
        header += " interpreter s | interp. MIPS | tier gain |"
        rule += "--:|--:|--:|"
    header += " no passes s | passes gain | qemu s | vs qemu |"
    rule += "--:|--:|--:|--:|"
    if with_tier:
        header += " interp. vs qemu |"
        rule += "--:|"
    header += " native s | vs native |"
    rule += "--:|--:|"
    if with_baseline:
        header += " baseline s | vs baseline |"
        rule += "--:|--:|"
    header += " peak RSS MiB |" + (" interp. RSS MiB |" if with_tier else "")
    rule += "--:|" + ("--:|" if with_tier else "")
    put(header)
    put(rule)
    ratios = {}
    for w in workloads:
        name = w["name"]
        if w["group"] == "startup":
            continue
        t = {target: statistics.median(samples[name][target]) for target in targets}
        # The interpreter's time: its own column, or veltrin's where it is the only tier.
        interpreter = t[INTERPRETER] if with_tier else t["veltrin"]
        r = ratios[name] = dict(group=w["group"], qemu=t["qemu"] / t["veltrin"], native=t["native"] / t["veltrin"],
                                mips=instructions[name] / t["veltrin"] / 1e6,
                                interpreter_mips=instructions[name] / interpreter / 1e6,
                                passes=t["nopasses"] / t["veltrin"], tier=interpreter / t["veltrin"],
                                interpreter_qemu=t["qemu"] / interpreter)
        row = f"| {name} | {w['group']} | {instructions[name]:,} | {t['veltrin']:.3f} | {r['mips']:.0f} |"
        if with_tier:
            row += f" {interpreter:.3f} | {r['interpreter_mips']:.0f} | {r['tier']:.2f} |"
        row += f" {t['nopasses']:.3f} | {r['passes']:.2f} | {t['qemu']:.3f} | {r['qemu']:.2f} |"
        if with_tier:
            row += f" {r['interpreter_qemu']:.2f} |"
        row += f" {t['native']:.4f} | {r['native']:.3f} |"
        if with_baseline:
            r["baseline"] = t[BASELINE] / t["veltrin"]
            row += f" {t[BASELINE]:.3f} | {r['baseline']:.2f} |"
        row += f" {rss[name]['veltrin'] / 1024:.1f} |"
        if with_tier:
            row += f" {rss[name][INTERPRETER] / 1024:.1f} |"
        put(row)
    put("")

    def group_geomean(group, key):
        return geomean([r[key] for r in ratios.values() if r["group"] == group])

    put("| summary | measured | target |")
    put("|---|--:|---|")

    def check(label, value, limit, at_least=True, digits=2):
        ok = value >= limit if at_least else value <= limit
        bound = "at least" if at_least else "at most"
        put(f"| {label} | {value:.{digits}f} | {bound} {limit}: {'met' if ok else 'NOT met'} |")

    def show(label, value, digits=2):
        put(f"| {label} | {value:.{digits}f} | |")

    for group in ("integer", "float"):
        if not any(r["group"] == group for r in ratios.values()):
            continue
        if with_tier:
            if group == "integer":
                check("geometric mean vs qemu, integer", group_geomean(group, "qemu"), TIER_QEMU_RATIO_MIN)
            else:
                show("geometric mean vs qemu, float", group_geomean(group, "qemu"))
            check(f"geometric mean tier gain (vs the interpreter), {group}", group_geomean(group, "tier"),
                  TIER_INTEGER_GAIN_MIN if group == "integer" else TIER_FLOAT_GAIN_MIN)
        if group == "integer":
            check("geometric mean of the interpreter vs qemu, integer", group_geomean(group, "interpreter_qemu"),
                  QEMU_RATIO_MIN)
        else:
            show("geometric mean of the interpreter vs qemu, float", group_geomean(group, "interpreter_qemu"))
        show(f"geometric mean vs native, {group}", group_geomean(group, "native"), 3)
        show(f"geometric mean passes gain, {group}", group_geomean(group, "passes"))
        if with_baseline:
            check(f"geometric mean vs baseline, {group}", group_geomean(group, "baseline"), BASELINE_RATIO_MIN)
    if with_tier:
        for name, limit in (("manyblocks", TIER_BLOCKS_GAIN_MIN), ("fencei", TIER_FENCEI_GAIN_MIN)):
            if name in ratios:
                check(f"{name}: tier gain (vs the interpreter)", ratios[name]["tier"], limit)
    if "manyblocks" in ratios and "smallloop" in ratios:
        check("manyblocks MIPS / smallloop MIPS, interpreter",
              ratios["manyblocks"]["interpreter_mips"] / ratios["smallloop"]["interpreter_mips"], BLOCKS_RATIO_MIN)
    columns = [("veltrin", "veltrin", TIER_RSS_LIMIT_MIB, TIER_BLOCKS_RSS_LIMIT_MIB, TIER_STARTUP_LIMIT_MS),
               (INTERPRETER, "the interpreter", RSS_LIMIT_MIB, BLOCKS_RSS_LIMIT_MIB, STARTUP_LIMIT_MS)]
    if not with_tier:
        columns = [("veltrin", "veltrin", RSS_LIMIT_MIB, BLOCKS_RSS_LIMIT_MIB, STARTUP_LIMIT_MS)]
    startup = [w for w in workloads if w["group"] == "startup"]
    for column, label, rss_limit, blocks_rss_limit, startup_limit in columns:
        others = [v[column] for name, v in rss.items() if name not in ("manyblocks",) and column in v]
        if others:
            check(f"peak RSS of {label}, MiB", max(others) / 1024, rss_limit, at_least=False, digits=1)
        if "manyblocks" in rss:
            check(f"peak RSS of {label} on manyblocks, MiB", rss["manyblocks"][column] / 1024, blocks_rss_limit,
                  at_least=False, digits=1)
        for w in startup:
            ms = statistics.median(samples[w["name"]][column]) * 1000
            check(f"start-up to exit of an image that exits at once, {label}, ms", ms, startup_limit,
                  at_least=False, digits=1)
    for w in startup:
        put(f"| same under qemu-riscv32 / native, ms | {statistics.median(samples[w['name']]['qemu']) * 1000:.1f} / "
            f"{statistics.median(samples[w['name']]['native']) * 1000:.1f} | |")
    put("")
    put(f"Targets: with the compiling tier, the integer geometric mean at least {TIER_QEMU_RATIO_MIN} x qemu-riscv32 "
        f"and {TIER_INTEGER_GAIN_MIN} x the interpreter, float at least {TIER_FLOAT_GAIN_MIN} x the interpreter, "
        f"manyblocks (compile cost included) at least {TIER_BLOCKS_GAIN_MIN} x and the FENCE.I loop at least "
        f"{TIER_FENCEI_GAIN_MIN} x the interpreter, start-up under {TIER_STARTUP_LIMIT_MS:g} ms, peak RSS at most "
        f"{TIER_RSS_LIMIT_MIB:g} MiB ({TIER_BLOCKS_RSS_LIMIT_MIB:g} MiB on manyblocks). The interpreter's: integer "
        f"geometric mean at least {QEMU_RATIO_MIN} x qemu-riscv32 (the aim stays {QEMU_RATIO_AIM} x), peak RSS at "
        f"most {RSS_LIMIT_MIB:g} MiB ({BLOCKS_RSS_LIMIT_MIB:g} MiB on manyblocks), start-up under "
        f"{STARTUP_LIMIT_MS:g} ms (the whole run of an image that exits at once bounds the start-up to its first "
        "guest instruction), manyblocks at least half the MIPS of smallloop (the same work in a loop that fits "
        f"the block map); integer and float geometric means at least {BASELINE_RATIO_MIN} x the baseline when one "
        "is given. Where the time goes: [README.md](README.md#where-the-time-goes).")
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
    loads = [os.getloadavg()[0]]
    with tempfile.TemporaryDirectory(prefix="veltrin-bench-") as scratch:
        for w in workloads:
            shutil.copy(w["image"], os.path.join(scratch, w["name"] + ".bin"))
        try:
            timed = [w for w in workloads if w["group"] != "startup"]
            targets = (TARGETS + ((INTERPRETER,) if tier_built(build_dir) else ()) +
                       ((BASELINE,) if args.baseline else ()))
            samples, instructions, rss = measure(timed, args.runs, build_dir, scratch, targets, args.baseline)
            startup = [w for w in workloads if w["group"] == "startup"]
            startup_results = measure(startup, STARTUP_RUNS, build_dir, scratch, targets, args.baseline)
            for part, value in zip((samples, instructions, rss), startup_results):
                part.update(value)
        except Refused as e:
            sys.exit(f"refused: {e}")
    loads.append(os.getloadavg()[0])
    text = report(workloads, samples, instructions, rss, args.runs, targets, loads)
    if args.only:
        print(text)
    else:
        with open(args.output, "w") as f:
            f.write(text)
        print(text)
        print(f"written to {os.path.relpath(args.output, SOURCE_DIR)}", file=sys.stderr)


if __name__ == "__main__":
    main()
