#!/usr/bin/env python3
"""The benchmark table of bench/run: builds the release targets it needs and
prints one table in seven sections.

  1. interpreter against Lua 5.4 (bench/lua_compare.py): CPU ms of the same
     algorithm in both, medians of --repeat runs, run side by side;
  2. compiling bench/ivr_3000.hvs (bench_compile): statements per second and
     the heap one compiled instance keeps;
  3. scale (bench/lines_scale.sh BUILD N --ivr) for N lines: CPU of one core
     once all run, resident KiB and threads per line, start to all running;
  4. run-loop overhead (bench_interp): ns per operation and heap allocations
     per operation of integer and float work;
  5. waiting and reading files: CPU of 1,000 lines in Sleep(1) loops
     (bench/lines_scale.sh BUILD 1000 --sleep) and FileReadLine throughput
     against std::getline (bench_files).
  6. SIP load (bench/sip_load.sh BUILD N): sipp places N concurrent calls
     into an IVR script (prompt, three RFC 4733 digits, hang-up); CPU % of
     one core per 100 calls, failed calls, RTP send jitter;
  7. trunk load (bench/trunk_load.py): 100 simulated trunks running the
     demo's IVR menu with callers fed by the far-end harness for minutes:
     calls per second, lost calls and stuck lines, CPU and memory.

A step that fails (build, run, parse) leaves a note in its section; the other
sections are still measured and printed. Progress goes to stderr, the table
to stdout. Python 3 standard library only.
"""
import argparse
import datetime
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import lua_compare  # noqa: E402  (next to this file)

SECTIONS = (1, 2, 3, 4, 5, 6, 7)
SLEEP_LINES = 1000
FULL_LINES = (100, 500, 1000, 2000)
QUICK_LINES = (100, 500)
FULL_CALLS = (100, 200, 400)
QUICK_CALLS = (100,)
TRUNKS = 100
TRUNK_SECONDS, QUICK_TRUNK_SECONDS = 180, 60


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


class StepFailed(Exception):
    pass


class Section:
    def __init__(self, number, title, header):
        self.number, self.title, self.header = number, title, header
        self.rows = []   # lists of cell texts
        self.notes = []  # free lines under the rows
        self.failed = False  # a measurement failed or gave a wrong result

    def row(self, *cells):
        self.rows.append([str(c) for c in cells])

    def note(self, text):
        self.notes.extend(str(text).splitlines() or [""])


# ---------------------------------------------------------------- building

class Builder:
    """Configures the release build once and builds each target at most once."""

    def __init__(self, build_dir, jobs):
        self.build_dir, self.jobs = build_dir, jobs
        self.logs = os.path.join(build_dir, "bench-run-logs")
        self.configured = None  # None: not tried; else error text or ""
        self.built = {}         # target -> error text ("" when built)

    def _run(self, what, cmd, log_name):
        try:
            os.makedirs(self.logs, exist_ok=True)
        except OSError as e:
            return f"cannot use {self.build_dir}: {e.strerror}"
        path = os.path.join(self.logs, log_name)
        with open(path, "w") as out:
            try:
                rc = subprocess.call(cmd, cwd=ROOT, stdout=out, stderr=subprocess.STDOUT)
            except OSError as e:
                return f"{cmd[0]}: {e.strerror}"
        if rc == 0:
            return ""
        with open(path, errors="replace") as f:
            tail = f.read().splitlines()[-12:]
        return f"{what} failed (exit {rc}); end of {os.path.relpath(path, ROOT)}:\n" + \
            "\n".join("  " + t for t in tail)

    def configure(self):
        if self.configured is None:
            log(f"configuring {os.path.relpath(self.build_dir, ROOT)} (Release, no tests, benchmarks)")
            cmd = ["cmake", "-S", ROOT, "-B", self.build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                   "-DHVTEL_TESTS=OFF", "-DHVTEL_BENCH=ON", "-DHVTEL_ASAN=OFF", "-DHVTEL_TSAN=OFF"]
            self.configured = self._run("configuring the release build", cmd, "configure.log")
        if self.configured:
            raise StepFailed(self.configured)

    def target(self, name):
        """Path of the built target; StepFailed when it cannot be built."""
        self.configure()
        if name not in self.built:
            log(f"building {name} (-j{self.jobs})")
            cmd = ["cmake", "--build", self.build_dir, "-j", str(self.jobs), "--target", name]
            self.built[name] = self._run(f"building {name}", cmd, f"build-{name}.log")
        if self.built[name]:
            raise StepFailed(self.built[name])
        path = os.path.join(self.build_dir, name)
        if not os.path.exists(path):
            path = os.path.join(self.build_dir, "bench", name)
        if not os.path.exists(path):
            raise StepFailed(f"{name} was built but is not in {self.build_dir}")
        return path


# ---------------------------------------------------------------- helpers

def run_gbench(exe, repeat, bench_filter=None, timeout=900):
    """Runs a Google Benchmark program; {name: median entry} plus {name: error}."""
    cmd = [exe, "--benchmark_format=json", f"--benchmark_repetitions={max(1, repeat)}",
           "--benchmark_report_aggregates_only=true"]
    if bench_filter:
        cmd.append(f"--benchmark_filter={bench_filter}")
    try:
        p = subprocess.run(cmd, cwd="/tmp", stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise StepFailed(f"{os.path.basename(exe)} did not end within {timeout} s")
    try:
        data = json.loads(p.stdout.decode("utf-8", "replace"))
    except ValueError:
        err = p.stderr.decode("utf-8", "replace").strip().splitlines()[-5:]
        raise StepFailed(f"{os.path.basename(exe)} exited with {p.returncode} without a JSON report"
                         + ("".join("\n  " + e for e in err)))
    medians, errors = {}, {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b.get("name", ""))
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
        elif b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            medians[name] = b
        elif b.get("run_type") == "iteration" and repeat <= 1:
            medians[name] = b
    return medians, errors


def find(entries, prefix):
    for name, entry in entries.items():
        if name == prefix or name.startswith(prefix + "/"):
            return entry
    return None


def ms_of(entry, key="cpu_time"):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
    return entry[key] * scale


def medians_of(n, what="runs"):
    return f"median of {n} {what}" if n > 1 else f"one {what[:-1]}"


def fmt(x, digits=1):
    return "-" if x is None else f"{x:,.{digits}f}"


def fmt_rate(x):
    if x >= 1e6:
        return f"{x / 1e6:.2f} M"
    if x >= 1e3:
        return f"{x / 1e3:.1f} k"
    return f"{x:.0f}"


# ---------------------------------------------------------------- section 1

def section_lua(builder, args):
    s = Section(1, f"Interpreter against Lua 5.4 (bench/lua, {medians_of(args.repeat)} each)",
                ["benchmark", "N", "hvtel ms", "lua ms", "hvtel/lua", "instr"])
    s.note("ms: CPU time of the algorithm (the run with N less the run with N = 0); hvtel and Lua run in turn")
    s.note("instr: hvtel's instructions for the algorithm over Lua's (valgrind, N / 10), steady under any load")
    hvtel = builder.target("hvtel")

    rows = []
    for name in lua_compare.SIZES:
        log(f"section 1: {name}")
        rows += lua_compare.compare(hvtel, args.repeat, args.lua_scale, [name])
    cpus = sorted({r["cpu"] for r in rows if "cpu" in r})
    if cpus:
        s.note(f"all runs on CPU {', '.join(map(str, cpus))}: the CPUs of a shared machine can differ in speed")
    for r in rows:
        label = f"{r['name']}: {r['what']}"
        if "error" in r:
            s.row(label, f"{r['n']:,}", "failed", "", "", "")
            s.note(f"{r['name']}: {r['error']}")
            s.failed = True
            continue
        instr = f"{r['instr_ratio']:.2f}" if "instr_ratio" in r else "n/a"
        s.row(label, f"{r['n']:,}", fmt(r["hvtel_ms"]), fmt(r["lua_ms"]), f"{r['ratio']:.2f}", instr)
        if not r["same"]:
            s.failed = True
            s.note(f"{r['name']}: results differ: hvtel {r['hvtel_result']!r}, lua {r['lua_result']!r}")
    return s


# ---------------------------------------------------------------- section 2

def section_compile(builder, args):
    s = Section(2, f"Compiling bench/ivr_3000.hvs (bench_compile, {medians_of(args.repeat, 'repetitions')})",
                ["measure", "value"])
    exe = builder.target("bench_compile")
    log("section 2: bench_compile")
    medians, errors = run_gbench(exe, args.repeat)
    for name, err in errors.items():
        s.note(f"{name}: {err}")
    comp = find(medians, "BM_CompileIvrScript")
    mem = find(medians, "BM_InstanceMemory")
    bare = find(medians, "BM_InstanceMemoryNoText")
    if comp:
        s.row("statements in the script", f"{comp['statements']:,.0f}")
        s.row("compile time of one instance (CPU ms)", fmt(ms_of(comp), 2))
        s.row("compile throughput (statements/s)", fmt_rate(comp["statements/s"]))
    else:
        s.note("BM_CompileIvrScript gave no result")
        s.failed = True
    if mem:
        s.row("heap kept by one compiled instance (KiB)", fmt(mem["bytes/instance"] / 1024))
        if comp:
            s.row("  per statement (bytes)", fmt(mem["bytes/instance"] / comp["statements"], 0))
    else:
        s.note("BM_InstanceMemory gave no result")
        s.failed = True
    if bare:
        s.row("  the same without display texts (KiB)", fmt(bare["bytes/instance"] / 1024))
        s.note("display texts: the statement texts shown in the line grid (IS_DISP_SENTE = 0 drops them)")
    if mem:
        s.row("heap allocations of one compile", f"{mem['allocs/compile']:,.0f}")
        s.row("operations / variables", f"{mem['operations']:,.0f} / {mem['variables']:,.0f}")
    return s


# ---------------------------------------------------------------- section 3

# What lines_scale.sh prints: "key=value" lines, or (older form) the
# human-readable report, read by these patterns.
_REPORT_PATTERNS = {
    "lines": r"^lines:\s*(\d+)",
    "load_ms": r"load finished after:\s*([\d.]+)\s*ms",
    "running_ms": r"all lines running:\s*([\d.]+)\s*ms",
    "cpu_pct": r"CPU once running:\s*([\d.]+)\s*%",
    "threads": r"^threads:\s*(\d+)",
    "rss_kb": r"resident memory:\s*([\d.]+)\s*kB",
    "rss_kb_per_line": r"->\s*([\d.]+)\s*kB per line",
    "close_ms": r"close \(--quit\):\s*([\d.]+)\s*ms",
}


def parse_scale_report(text):
    """One lines_scale.sh report as a dict: numbers as floats, other values
    (a "key=text" line, the older report's description of the lines) as text."""
    values = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*?)\s*$", line)
        if m:
            try:
                values[m.group(1).lower()] = float(m.group(2))
            except ValueError:
                values[m.group(1).lower()] = m.group(2)
    for key, pattern in _REPORT_PATTERNS.items():
        if key not in values:
            m = re.search(pattern, text, re.MULTILINE)
            if m:
                values[key] = float(m.group(1))
    m = re.search(r"^lines:\s*\d+\s*\((.*)\)\s*$", text, re.MULTILINE)
    if m and "description" not in values:
        values["description"] = m.group(1)
    lines = values.get("lines")
    if "threads_per_line" not in values and isinstance(values.get("threads"), float) and \
            isinstance(lines, float) and lines > 0:
        values["threads_per_line"] = values["threads"] / lines
    return values


def run_scale(script, build_dir, lines, mode="--ivr"):
    """One lines_scale.sh run in its own process group (ended as a group on time-out)."""
    timeout = 120 + 0.25 * lines
    p = subprocess.Popen(["bash", script, build_dir, str(lines), mode], cwd=ROOT, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        for sig, wait in ((signal.SIGTERM, 15), (signal.SIGKILL, 5)):
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                break
            try:
                p.communicate(timeout=wait)
                break
            except subprocess.TimeoutExpired:
                pass
        raise StepFailed(f"{lines} lines: lines_scale.sh did not end within {timeout:.0f} s")
    text = out.decode("utf-8", "replace")
    if p.returncode != 0:
        tail = "\n".join("  " + t for t in text.strip().splitlines()[-6:])
        raise StepFailed(f"{lines} lines: lines_scale.sh exited with {p.returncode}\n{tail}")
    return text


def section_scale(builder, args):
    s = Section(3, f"Scale: bench/lines_scale.sh BUILD N --ivr ({medians_of(args.scale_repeat)} each)",
                ["lines", "CPU % of one core", "KiB per line", "threads per line", "start to all running s"])
    builder.target("hvtel")
    script = os.path.join(HERE, "lines_scale.sh")
    described = {}  # what the lines ran -> line counts
    for lines in args.lines:
        reports = []
        for i in range(args.scale_repeat):
            log(f"section 3: {lines} lines" + (f" (run {i + 1})" if args.scale_repeat > 1 else ""))
            try:
                reports.append(parse_scale_report(run_scale(script, builder.build_dir, lines)))
            except StepFailed as e:
                s.note(str(e))
        if not reports:
            s.row(lines, "failed", "", "", "")
            s.failed = True
            continue

        def med(key):
            vals = [r[key] for r in reports if isinstance(r.get(key), float)]
            return statistics.median(vals) if vals else None

        for key in ("script", "description"):
            what = reports[0].get(key)
            if isinstance(what, str) and what:
                described.setdefault(what, []).append(str(lines))
                break

        missing = [k for k in ("cpu_pct", "rss_kb_per_line", "threads_per_line", "running_ms") if med(k) is None]
        if missing:
            s.note(f"{lines} lines: the report had no {', '.join(missing)}")
        running = med("running_ms")
        tpl = med("threads_per_line")
        s.row(lines, fmt(med("cpu_pct")), fmt(med("rss_kb_per_line")), fmt(tpl, 2),
              fmt(running / 1000 if running is not None else None, 1))
    for what, counts in described.items():
        s.note(f"{', '.join(counts)} lines: {what}")
    return s


# ---------------------------------------------------------------- section 6

def section_sip(builder, args):
    s = Section(6, "SIP load: bench/sip_load.sh BUILD N (sipp calls on 127.0.0.1, one run each)",
                ["calls", "failed", "CPU % of one core", "CPU % per 100 calls", "RTP jitter p50 ms",
                 "p99 ms", "max ms"])
    builder.target("hvtel")
    script = os.path.join(HERE, "sip_load.sh")
    for calls in args.calls:
        log(f"section 6: {calls} calls")
        p = subprocess.run(["bash", script, builder.build_dir, str(calls)], cwd=ROOT, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300 + calls)
        r = parse_scale_report(p.stdout.decode("utf-8", "replace"))
        if p.returncode != 0 or "cpu_pct" not in r:
            s.row(calls, "failed", "", "", "", "", "")
            s.note(f"{calls} calls: sip_load.sh exited with {p.returncode}")
            s.failed = True
            continue
        s.row(calls, fmt(r.get("failed"), 0), fmt(r.get("cpu_pct")), fmt(r.get("cpu_pct_per_100")),
              fmt(r.get("jitter_p50_ms")), fmt(r.get("jitter_p99_ms")), fmt(r.get("jitter_max_ms")))
    s.note("targets: no failed call, RTP send jitter p99 under 5 ms")
    return s


# ---------------------------------------------------------------- section 4

INTERP_CASES = (
    ("BM_LoopStatusHandOver", "loop, status records installed (SetRunInfo)", "op"),
    ("BM_LoopNoStatus", "loop, no status records", "op"),
    ("BM_LoopTimerFamily", "loop, script timer family present", "op"),
    ("BM_LoopHandlers", "loop, OnDisconn()/OnSysQuit() defined", "op"),
    ("BM_FunctionCall", "script function call round trip", "call"),
)


def section_interp(builder, args):
    s = Section(4, "Run-loop overhead (bench_interp: integer and float loop; "
                   f"{medians_of(args.repeat, 'repetitions')})",
                ["case", "ns", "per", "ops/round", "allocs/op"])
    exe = builder.target("bench_interp")
    log("section 4: bench_interp")
    medians, errors = run_gbench(exe, args.repeat)
    allocating = []
    for name, label, unit in INTERP_CASES:
        if name in errors:
            skipped = "no script timer" in errors[name]
            s.failed = s.failed or not skipped
            s.row(label, "skipped" if skipped else "failed", "", "", "")
            s.note(f"{label}: {errors[name]}")
            continue
        e = find(medians, name)
        if not e or not e.get("items_per_second"):
            s.row(label, "-", unit, "", "")
            s.note(f"{name} gave no result")
            s.failed = True
            continue
        ns = 1e9 / e["items_per_second"]
        ops = e.get("ops/round")
        allocs = e.get("allocs/op")
        allocs_text = "-" if allocs is None else ("0" if allocs == 0 else f"{allocs:.4f}")
        if allocs:
            allocating.append(label)
        s.row(label, f"{ns:.1f}", unit, fmt(ops, 0), allocs_text)
    mem = find(medians, "BM_MapEntryMemory")
    if mem and "bytes/entry" in mem:
        s.row("map entry, integer key and value (fill of 1,000,000)", fmt(mem["bytes/entry"], 1), "bytes", "", "")
    else:
        s.note("BM_MapEntryMemory gave no result")
        s.failed = True
    if allocating:
        s.note("ALLOCATES in the run loop: " + "; ".join(allocating))
    elif medians:
        s.note("no heap allocation per operation in any case measured")
    return s


# ---------------------------------------------------------------- section 5

FILE_CASES = (
    ("BM_FileReadLineScript", "FileReadLine in a script loop"),
    ("BM_FileReadLineStream", "the script file's ReadLine alone"),
    ("BM_IfstreamGetline", "std::getline (yardstick)"),
)


def section_services(builder, args):
    s = Section(5, f"Waiting and reading files ({SLEEP_LINES:,} lines in Sleep(1) loops; bench_files, "
                   f"{medians_of(args.repeat, 'repetitions')})",
                ["measure", "value"])
    builder.target("hvtel")
    script = os.path.join(HERE, "lines_scale.sh")
    log(f"section 5: {SLEEP_LINES} lines in Sleep(1) loops")
    try:
        r = parse_scale_report(run_scale(script, builder.build_dir, SLEEP_LINES, "--sleep"))
        cpu = r.get("cpu_pct")
        s.row(f"CPU of {SLEEP_LINES:,} sleeping lines (% of one core)", fmt(cpu) if isinstance(cpu, float) else "-")
        per = r.get("rss_kb_per_line")
        if isinstance(per, float):
            s.row("  resident KiB per line", fmt(per))
        if not isinstance(cpu, float):
            s.failed = True
            s.note("the report had no cpu_pct")
    except StepFailed as e:
        s.row(f"CPU of {SLEEP_LINES:,} sleeping lines (% of one core)", "failed")
        s.note(str(e))
        s.failed = True

    exe = builder.target("bench_files")
    log("section 5: bench_files")
    medians, errors = run_gbench(exe, args.repeat)
    for name, err in errors.items():
        s.note(f"{name}: {err}")
        s.failed = True
    rates = {}
    for name, label in FILE_CASES:
        e = find(medians, name)
        if not e or not e.get("items_per_second"):
            s.row(label, "-")
            s.failed = True
            continue
        rates[name] = e["items_per_second"]
        s.row(f"{label} (lines/s)", f"{fmt_rate(e['items_per_second'])}  ({e.get('bytes_per_second', 0) / 1e6:,.0f} MB/s)")
    base = rates.get("BM_IfstreamGetline")
    if base:
        for name, label in FILE_CASES[:2]:
            if name in rates:
                s.row(f"  {label} / std::getline", f"{rates[name] / base:.2f}")
    s.note("lines of 20 to 99 bytes, 100,000 per file, read from the page cache")
    return s


# ---------------------------------------------------------------- section 7

def section_trunks(builder, args):
    seconds = QUICK_TRUNK_SECONDS if args.quick else TRUNK_SECONDS
    s = Section(7, f"Trunk load: bench/trunk_load.py, {TRUNKS} simulated trunks running demo/ivr_menu.hvs "
                   f"for {seconds} s",
                ["trunks", "calls", "calls/s", "lost", "stuck", "CPU % of one core", "CPU ms per call", "RSS MiB",
                 "KiB per trunk", "threads"])
    builder.target("hvtel")
    log(f"section 7: {TRUNKS} trunks for {seconds} s")
    cmd = [sys.executable, os.path.join(HERE, "trunk_load.py"), builder.build_dir, "--lines", str(TRUNKS),
           "--seconds", str(seconds)]
    try:
        p = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=seconds + 300)
    except subprocess.TimeoutExpired:
        raise StepFailed(f"trunk_load.py did not end within {seconds + 300} s")
    text = p.stdout.decode("utf-8", "replace")
    values = parse_scale_report(text)
    if "calls" not in values:
        raise StepFailed("trunk_load.py gave no figures:\n" + "\n".join("  " + t for t in text.splitlines()[-8:]))
    rss = values.get("rss_kb")
    s.row(TRUNKS, fmt(values.get("calls"), 0), fmt(values.get("calls_per_s"), 2), fmt(values.get("lost"), 0),
          fmt(values.get("stuck"), 0), fmt(values.get("cpu_pct")), fmt(values.get("cpu_ms_per_call")),
          fmt(rss / 1024 if isinstance(rss, float) else None),
          fmt(values.get("rss_kb_per_line")), fmt(values.get("threads"), 0))
    start = values.get("rss_start_kb")
    if isinstance(start, float):
        s.note(f"resident memory when the calls began: {start / 1024:.1f} MiB (the simulated boards, far ends "
               f"included, run inside the server)")
    if p.returncode != 0:
        s.failed = True
        s.note("LOST CALLS OR STUCK LINES: " + "; ".join(t for t in text.splitlines() if "line" in t)[:400])
    return s


# ---------------------------------------------------------------- the table

def render(sections, preface):
    """Sections one under the other: the first column as wide in all, the
    others right-aligned within their section."""
    first = max(len(cells[0]) for s in sections for cells in [s.header] + s.rows)
    out = list(preface) + [""]
    for s in sections:
        width = {0: first}
        for cells in [s.header] + s.rows:
            for j, c in enumerate(cells[1:], 1):
                width[j] = max(width.get(j, 0), len(c))
        out.append(f"{s.number}. {s.title}")
        for k, cells in enumerate([s.header] + s.rows if s.rows else []):
            parts = [c.ljust(width[j]) if j == 0 else c.rjust(width[j]) for j, c in enumerate(cells)]
            out.append("   " + "  ".join(parts).rstrip())
            if k == 0:
                out.append("   " + "  ".join("-" * width[j] for j in range(len(cells))))
        for n in s.notes:
            out.append(f"   * {n}")
        out.append("")
    return "\n".join(out)


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="bench/run", description="Builds hvtel in release mode and prints one table of its benchmarks: "
        "(1) interpreter against Lua 5.4, (2) compiling a 3,000-statement script, (3) scale, "
        "(4) run-loop overhead, (5) waiting and reading files, (6) SIP load, (7) trunk load.")
    ap.add_argument("--quick", action="store_true",
                    help=f"scale with {' and '.join(map(str, QUICK_LINES))} lines only, 2 repeats, "
                    f"trunks for {QUICK_TRUNK_SECONDS} s")
    ap.add_argument("--only", default="", help="sections to run, e.g. 1,4 (default all)")
    ap.add_argument("--repeat", type=int, help="repeats of each measurement (default 5, --quick 2)")
    ap.add_argument("--lines", default="", help="line counts of the scale section (default 100,500,1000,2000)")
    ap.add_argument("--calls", default="", help="concurrent calls of the SIP section (default 100,200,400)")
    ap.add_argument("--scale-repeat", type=int, default=1, help="runs of each scale measurement (default 1)")
    ap.add_argument("--lua-scale", type=float, default=1.0, help="factor on the N of section 1 (default 1)")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-release"),
                    help="release build directory (default build-release)")
    ap.add_argument("--jobs", type=int, default=2, help="build jobs (default 2)")
    args = ap.parse_args(argv)

    try:
        only = sorted({int(x) for x in args.only.split(",") if x.strip()}) or list(SECTIONS)
    except ValueError:
        ap.error("--only takes section numbers, e.g. 1,3")
    if any(n not in SECTIONS for n in only):
        ap.error(f"sections are 1 to {len(SECTIONS)}")
    if args.repeat is None:
        args.repeat = 2 if args.quick else 5
    args.repeat = max(1, args.repeat)
    args.scale_repeat = max(1, args.scale_repeat)
    try:
        args.lines = [int(x) for x in args.lines.split(",") if x.strip()] or \
            list(QUICK_LINES if args.quick else FULL_LINES)
    except ValueError:
        ap.error("--lines takes numbers, e.g. 100,500")
    try:
        args.calls = [int(x) for x in args.calls.split(",") if x.strip()] or \
            list(QUICK_CALLS if args.quick else FULL_CALLS)
    except ValueError:
        ap.error("--calls takes numbers, e.g. 100,200")
    args.build_dir = os.path.abspath(args.build_dir)

    builder = Builder(args.build_dir, max(1, args.jobs))
    makers = {1: (section_lua, "Interpreter against Lua 5.4", ["benchmark"]),
              2: (section_compile, "Compiling bench/ivr_3000.hvs", ["measure"]),
              3: (section_scale, "Scale: bench/lines_scale.sh", ["lines"]),
              4: (section_interp, "Run-loop overhead (bench_interp)", ["case"]),
              5: (section_services, "Waiting and reading files", ["measure"]),
              6: (section_sip, "SIP load: bench/sip_load.sh", ["calls"]),
              7: (section_trunks, "Trunk load: bench/trunk_load.py", ["trunks"])}
    sections = []
    failed = False
    started = time.time()
    for n in only:
        make, title, header = makers[n]
        try:
            sections.append(make(builder, args))
        except (StepFailed, RuntimeError, OSError) as e:
            failed = True
            s = Section(n, title + ": NOT MEASURED", header)
            s.note(str(e))
            sections.append(s)
            log(f"section {n} failed: {str(e).splitlines()[0]}")
        failed = failed or sections[-1].failed

    shown_dir = os.path.relpath(args.build_dir, ROOT)
    if shown_dir.startswith(".."):
        shown_dir = args.build_dir
    cpus = os.cpu_count() or 0
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else 0.0
    preface = [
        f"hvtel benchmarks  {datetime.datetime.now():%Y-%m-%d %H:%M}  "
        f"Release build in {shown_dir}  "
        f"{cpus} CPUs, load {load:.2f}  took {time.time() - started:.0f} s"
    ]
    print(render(sections, preface), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
