#!/usr/bin/env python3
"""Runs the same algorithms in hvtel and in Lua 5.4 and prints the time ratio.

Each pair bench/lua/NAME.hvs and bench/lua/NAME.lua starts with a line that
sets N ("const N = ...;" / "local N = ..."). Both are run with N = 0 (the
start-up: process, compile, empty run) and with the large N; the difference
of the medians of --repeat runs is the CPU time of the algorithm. The four
runs of one round (hvtel N = 0, hvtel N, Lua N = 0, Lua N) follow each other,
so that both sides see the same load of a shared machine, and all run on one
CPU (the last one this process may use, or --cpu): the CPUs of a shared
machine can differ in speed by half or more, and a ratio of times taken on two
different CPUs says nothing. Both programs must print the same result.

With valgrind installed, each pair is also run once under cachegrind with
N / 10 and N = 0: the ratio of the instructions the algorithm executed does
not depend on the load of the machine (--no-instructions leaves it out).

usage: bench/lua_compare.py [--hvtel build/hvtel] [--repeat 5] [--scale 1.0]
                            [--only loop,text] [--cpu N] [--no-instructions] [--json]

Other programs import it and call compare(...), which returns one dict per
benchmark (see compare).
"""
import argparse
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# name -> (N, what it does)
SIZES = {
    "loop": (10_000_000, "integer while-loop arithmetic"),
    "strings": (200_000, "string concatenation with +"),
    "maps": (500_000, "map fill and walk"),
    "intmap": (2_000_000, "dense integer map fill and walk"),
    "strmap": (1_000_000, "string-keyed map look-ups"),
    "calls": (3_000_000, "script function calls"),
    "text": (200_000, "Substr/Strstr field splitting"),
}


def with_n(text, n):
    text = re.sub(r"const N = \d+;", f"const N = {n};", text, count=1)
    return re.sub(r"local N = \d+", f"local N = {n}", text, count=1)


def timed(cmd, cwd):
    """CPU time (user + system) of the child: steadier than wall time on a shared machine."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if out.returncode != 0:
        err = out.stderr.decode("utf-8", "replace").strip().splitlines()
        raise RuntimeError(f"{os.path.basename(cmd[0])} exited with {out.returncode}"
                           + (f": {err[-1]}" if err else ""))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, out.stdout


def instructions(cmd, cwd):
    """Instructions the program executes (cachegrind's "I refs")."""
    out = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null"]
                         + cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    m = re.search(rb"I\s+refs:\s+([\d,]+)", out.stderr)
    if out.returncode != 0 or not m:
        raise RuntimeError(f"valgrind {os.path.basename(cmd[0])} exited with {out.returncode}")
    return int(m.group(1).replace(b",", b""))


class Program:
    """One of NAME.hvs / NAME.lua written out with a given N."""

    def __init__(self, kind, name, n, work, hvtel):
        src = os.path.join(HERE, "lua", f"{name}.{kind}")
        with open(src, encoding="utf-8") as f:
            text = with_n(f.read(), n)
        self.kind, self.work, self.hvtel = kind, work, hvtel
        self.path = os.path.join(work, f"{name}_{n}.{kind}")
        with open(self.path, "w", encoding="utf-8") as f:
            f.write(text)

    def command(self):
        if self.kind == "hvs":
            return [self.hvtel, "run", "--log-level", "0", os.path.basename(self.path)]
        return ["lua5.4", self.path]

    def instructions(self):
        return instructions(self.command(), self.work)

    def run(self):
        """CPU seconds of one run and what the program printed."""
        if self.kind == "hvs":
            out_file = os.path.join(self.work, "_stdout0.txt")
            if os.path.exists(out_file):
                os.remove(out_file)
            t, _ = timed([self.hvtel, "run", "--log-level", "0", os.path.basename(self.path)], self.work)
            with open(out_file, "rb") as f:
                return t, f.read()
        return timed(["lua5.4", self.path], self.work)


def instruction_ratio(name, n, work, hvtel):
    """hvtel's instructions for the algorithm over Lua's, with N / 10."""
    small = max(1, n // 10)
    per_side = {}
    for kind in ("hvs", "lua"):
        full = Program(kind, name, small, work, hvtel).instructions()
        base = Program(kind, name, 0, work, hvtel).instructions()
        per_side[kind] = max(full - base, 1)
    return per_side["hvs"] / per_side["lua"]


def compare_one(name, n, work, hvtel, repeat, count=False):
    """Medians for one benchmark: dict with name, what, n, hvtel_ms, lua_ms, ratio, same, results
    (and instr_ratio when count)."""
    progs = {(kind, size): Program(kind, name, size, work, hvtel)
             for kind in ("hvs", "lua") for size in (0, n)}
    times = {key: [] for key in progs}
    results = {}
    for _ in range(repeat):
        for key, prog in progs.items():
            t, out = prog.run()
            times[key].append(t)
            if key[1] == n:
                results[key[0]] = out
    ms = {}
    for kind in ("hvs", "lua"):
        full = statistics.median(times[(kind, n)])
        base = statistics.median(times[(kind, 0)])
        ms[kind] = max(full - base, 1e-6) * 1000
    row = {
        "name": name,
        "what": SIZES.get(name, (0, name))[1],
        "n": n,
        "hvtel_ms": ms["hvs"],
        "lua_ms": ms["lua"],
        "ratio": ms["hvs"] / ms["lua"],
        "same": results["hvs"] == results["lua"],
        "hvtel_result": results["hvs"].decode("latin-1")[:60],
        "lua_result": results["lua"].decode("latin-1")[:60],
        "repeat": repeat,
    }
    if count:
        row["instr_ratio"] = instruction_ratio(name, n, work, hvtel)
    return row


def compare(hvtel, repeat=5, scale=1.0, names=None, on_error=None, cpu=None, count=True):
    """Runs the benchmarks named (all by default) and returns their rows.

    Every run is pinned to one CPU: `cpu`, or the last one this process may
    use. With count (and valgrind installed) the rows also hold instr_ratio.
    A benchmark that cannot run gives a row with an "error" text instead
    of times (and is passed to on_error(name, text) when given).
    """
    if not shutil.which("lua5.4"):
        raise RuntimeError("lua5.4 is not installed (tools/install-deps)")
    hvtel = os.path.abspath(hvtel)  # the programs run in a scratch directory
    rows = []
    allowed = os.sched_getaffinity(0)
    if cpu is None:
        cpu = max(allowed)
    elif cpu not in allowed:
        raise RuntimeError(f"CPU {cpu} is not one this process may use ({sorted(allowed)})")
    os.sched_setaffinity(0, {cpu})  # the programs started inherit it
    work = tempfile.mkdtemp(prefix="hvtel_lua_")
    try:
        for name in names or SIZES:
            size = SIZES[name][0]
            n = max(1, int(size * scale))
            try:
                rows.append(compare_one(name, n, work, hvtel, max(1, repeat),
                                        count and shutil.which("valgrind") is not None))
            except (OSError, RuntimeError) as e:
                rows.append({"name": name, "what": SIZES[name][1], "n": n, "error": str(e)})
                if on_error:
                    on_error(name, str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        os.sched_setaffinity(0, allowed)
    for r in rows:
        r["cpu"] = cpu
    return rows


def print_table(rows):
    print(f"{'benchmark':10} {'N':>10} {'hvtel ms':>10} {'lua ms':>10} {'hvtel/lua':>10} {'instr':>6}")
    for r in rows:
        if "error" in r:
            print(f"{r['name']:10} {r['n']:>10} failed: {r['error']}")
            continue
        instr = f"{r['instr_ratio']:.2f}" if "instr_ratio" in r else "-"
        print(f"{r['name']:10} {r['n']:>10} {r['hvtel_ms']:>10.1f} {r['lua_ms']:>10.1f} {r['ratio']:>10.2f} {instr:>6}")
        if not r["same"]:
            print(f"{'':10} results differ: hvtel {r['hvtel_result']!r} lua {r['lua_result']!r}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hvtel", default=os.path.join(HERE, "..", "build", "hvtel"))
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--only", default="", help="comma-separated names (" + ",".join(SIZES) + ")")
    ap.add_argument("--cpu", type=int, default=None, help="the CPU to run on (default: the last one allowed)")
    ap.add_argument("--no-instructions", action="store_true", help="leave out the instruction counts")
    ap.add_argument("--json", action="store_true", help="print the rows as JSON")
    args = ap.parse_args()
    names = [n for n in args.only.split(",") if n] or None
    for n in names or []:
        if n not in SIZES:
            ap.error(f"unknown benchmark {n!r}")
    try:
        rows = compare(args.hvtel, args.repeat, args.scale, names, cpu=args.cpu, count=not args.no_instructions)
    except RuntimeError as e:
        sys.exit(str(e))
    if args.json:
        json.dump(rows, sys.stdout, indent=1)
        print()
    else:
        print_table(rows)
    return 0 if all(r.get("same") for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
