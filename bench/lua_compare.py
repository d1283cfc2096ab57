#!/usr/bin/env python3
"""Runs the same algorithms in hvtel and in Lua 5.4 and prints the time ratio.

Each pair bench/lua/NAME.hvs and bench/lua/NAME.lua starts with a line that
sets N ("const N = ...;" / "local N = ..."). Both are run with N = 0 (the
start-up: process, compile, empty run) and with the large N; the difference is
the CPU time of the algorithm. Every measurement is the best of --repeat runs. Both
programs must print the same result.

usage: bench/lua_compare.py [--hvtel build/hvtel] [--repeat 5] [--scale 1.0]
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"loop": 10_000_000, "strings": 200_000, "maps": 500_000, "calls": 3_000_000}


def with_n(text, n):
    text = re.sub(r"const N = \d+;", f"const N = {n};", text, count=1)
    return re.sub(r"local N = \d+", f"local N = {n}", text, count=1)


def timed(cmd, cwd):
    """CPU time (user + system) of the child: steadier than wall time on a shared machine."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, out.stdout


def measure(kind, name, n, work, hvtel, repeat):
    src = os.path.join(HERE, "lua", f"{name}.{kind}")
    with open(src, encoding="utf-8") as f:
        text = with_n(f.read(), n)
    path = os.path.join(work, f"{name}_{n}.{kind}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    best, result = None, None
    for _ in range(repeat):
        if kind == "hvs":
            t, _ = timed([hvtel, "run", "--log-level", "0", os.path.basename(path)], work)
            with open(os.path.join(work, "_stdout0.txt"), "rb") as f:
                result = f.read()
        else:
            t, result = timed(["lua5.4", path], work)
        best = t if best is None else min(best, t)
    return best, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--hvtel", default=os.path.join(HERE, "..", "build", "hvtel"))
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--scale", type=float, default=1.0)
    args = ap.parse_args()
    if not shutil.which("lua5.4"):
        sys.exit("lua5.4 is not installed (tools/install-deps)")
    work = tempfile.mkdtemp(prefix="hvtel_lua_")
    failed = False
    print(f"{'benchmark':10} {'N':>10} {'hvtel ms':>10} {'lua ms':>10} {'hvtel/lua':>10}")
    try:
        for name, size in SIZES.items():
            n = max(1, int(size * args.scale))
            row = {}
            for kind in ("hvs", "lua"):
                base, _ = measure(kind, name, 0, work, args.hvtel, args.repeat)
                full, out = measure(kind, name, n, work, args.hvtel, args.repeat)
                row[kind] = (max(full - base, 1e-6), out)
            if row["hvs"][1] != row["lua"][1]:
                print(f"{name}: results differ: hvtel {row['hvs'][1][:60]!r} lua {row['lua'][1][:60]!r}")
                failed = True
            h, l = row["hvs"][0] * 1000, row["lua"][0] * 1000
            print(f"{name:10} {n:>10} {h:>10.1f} {l:>10.1f} {h / l:>10.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
