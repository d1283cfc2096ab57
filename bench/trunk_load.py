#!/usr/bin/env python3
"""Load test of the trunk lines: hvtel runs the demo's IVR menu
(demo/ivr_menu.hvs, unchanged) on N simulated trunks (60 digital time slots
and analogue trunks for the rest, by default 100 in all) and a harness plays
the callers through the control socket ("board" commands) for a few minutes:
every caller rings in, is answered, walks the menu with keys (opening hours,
an extension look-up, a message recorded until #, a wrong key) or hangs up in
the middle of a prompt, and the line must end the call and answer the next.

Checked: no lost call (every ring answered within 15 s), no stuck line (every
call over within its limit, every line answering again). Measured: CPU of the
server while the calls run, its resident memory and threads.

usage: bench/trunk_load.py BUILD_DIR [--lines N] [--seconds S] [--seed N]
Prints a report and key=value lines (lines, seconds, calls, calls_per_s, lost,
stuck, cpu_pct, cpu_ms_per_call, rss_kb, rss_kb_per_line, rss_start_kb,
threads). Exit 1 when a call was lost or a
line stuck. Python 3 standard library only.
"""
import argparse
import heapq
import math
import os
import random
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Prompt lengths in seconds (the demo makes them with espeak-ng; tones here).
PROMPTS = {"welcome": 2.0, "menu": 6.0, "hours": 3.0, "hours_to": 1.0, "hours_end": 1.0, "extask": 3.0,
           "found": 1.0, "notfound": 2.0, "numask": 3.0, "numsaid": 1.0, "record": 3.0, "beep": 0.3,
           "thanks": 1.5, "invalid": 2.0, "noinput": 1.5, "balance": 1.0, "unavailable": 2.0, "pause": 0.1}
# The words number reading joins (opening hours, amounts), 0.4 s each.
NUMBER_WORDS = [str(n) for n in range(21)] + [str(n) for n in range(30, 100, 10)] + [
    "hundred", "thousand", "million", "billion", "and", "dian", "yuan", "shi", "bai", "qian", "wan", "yyi",
    "jiao", "fen", "li", "nian", "yue", "ri", "xiaoshi", "miao"]
ANSWER_LIMIT_S = 15     # a ring not answered by then is a lost call
CALL_LIMIT_S = 90       # a call not over by then is a stuck line
POLL_S = 1.0
DRAIN_S = 20.0          # what a far end heard is thrown away this often


def write_wav(path, seconds, hz):
    """8 kHz 16-bit mono PCM, as demo/make-prompts writes them."""
    n = int(8000 * seconds)
    samples = [int(6000 * math.sin(2 * math.pi * hz * i / 8000)) for i in range(n)]
    data = struct.pack("<%dh" % n, *samples)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def make_home(home, lines):
    digital = min(60, lines)
    analog = lines - digital
    topo = []
    for slots in (30, 30):
        take = min(slots, digital)
        if take > 0:
            topo += [f"voice channels={take}", f"digital slots={take}"]
            digital -= take
    if analog > 0:
        topo.append(f"analog channels={analog}")
    topo.append("ring_ms 1000")
    with open(os.path.join(home, "Boards.cfg"), "w") as f:
        f.write("\n".join(topo) + "\n")
    with open(os.path.join(home, "HvTelRun.cfg"), "w") as f:
        f.write(f"VIR_LINES_NUM = 1\nLANGUAGE_TYPE = EN\nLOAD_DELAY = 5\nIS_WRITE_LOG = 0\nIS_DISP_SENTE = 0\n"
                f"MONITOR_MAX_CONN = 0\n0-{lines - 1} = ivr_menu.hvs\n{lines} = directory.hvs\n")
    for name in ("ivr_menu.hvs", "ivr_common.inc", "directory.hvs"):
        shutil.copy(os.path.join(ROOT, "demo", name), home)
    for lang in ("en", "zh"):
        d = os.path.join(home, "prompts", lang)
        os.makedirs(d)
        for i, (name, secs) in enumerate(sorted(PROMPTS.items())):
            write_wav(os.path.join(d, name + ".wav"), secs, 300 + 20 * i)
        for i, word in enumerate(NUMBER_WORDS):
            write_wav(os.path.join(d, word + ".wav"), 0.4, 500 + 10 * i)
    db = sqlite3.connect(os.path.join(home, "directory.db"))
    db.execute("CREATE TABLE ext(num VARCHAR(8) PRIMARY KEY, name VARCHAR(40))")
    db.executemany("INSERT INTO ext VALUES(?, ?)", [("100", "Reception"), ("200", "Sales"), ("300", "Support")])
    db.commit()
    db.close()
    write_wav(os.path.join(home, "caller.wav"), 3.0, 220)


class Server:
    def __init__(self, build, home):
        self.hvtel = os.path.join(build, "hvtel")
        self.home = home
        self.log = open(os.path.join(home, "out.log"), "w")
        self.proc = subprocess.Popen([self.hvtel, "--headless", "--home", home, "--sound", "null"],
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def ask(self, command):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        try:
            s.connect(os.path.join(self.home, "hvtel.sock"))
            s.sendall(command.encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data.decode("utf-8", "replace").strip().replace("\x1e", "\n")
        finally:
            s.close()

    def wait_running(self, limit=120):
        until = time.time() + limit
        while time.time() < until:
            if self.proc.poll() is not None:
                raise SystemExit("hvtel ended at start: see " + self.log.name)
            text = ""
            for name in os.listdir(self.home):
                if name.startswith("msg_log"):
                    with open(os.path.join(self.home, name), errors="replace") as f:
                        text += f.read()
            if "Run End." in text:
                time.sleep(3)  # the run threads start staggered after the load
                return
            time.sleep(0.1)
        raise SystemExit("the lines did not start within %d s" % limit)

    def stop(self):
        if self.proc.poll() is None:
            subprocess.call([self.hvtel, "--home", self.home, "--quit"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def cpu_s(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def status(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0


# What a caller does after the line answered: (seconds after the answer,
# command) steps, and how long the call may take at most.
def scenario(rng, line):
    kind = rng.choice(["hours", "hours", "lookup", "message", "wrong", "hangup"])
    steps = []
    if kind == "hangup":
        steps.append((rng.uniform(1.0, 7.0), f"hangup {line}"))
    else:
        key = {"hours": "1", "lookup": "2", "message": "9", "wrong": "7"}[kind]
        steps.append((3.0, f"keys {line} {key}"))
        if kind == "lookup":
            steps.append((7.0, f"keys {line} {rng.choice(['200', '300', '999'])}#"))
        if kind == "message":
            steps.append((7.0, f"feed {line} CALLER"))
            steps.append((9.0, f"keys {line} #"))
    return kind, steps


def run(args):
    rng = random.Random(args.seed)
    home = tempfile.mkdtemp(prefix="hvtel_trunks_")
    server = None
    try:
        make_home(home, args.lines)
        caller = os.path.join(home, "caller.wav")
        server = Server(args.build, home)
        t_start = time.time()
        server.wait_running()
        started_s = time.time() - t_start
        # The simulation's own records (call trace, audio heard by the far
        # ends) are not the server's: off, and emptied as the run goes.
        server.ask("board trace off")
        time.sleep(2)
        rss_start = server.status("VmRSS")

        calls = lost = stuck = refused = 0
        kinds = {}
        # Per line: the time its next action is due and what it is.
        queue = [(time.time() + rng.uniform(0, 5), n, "ring", None) for n in range(args.lines)]
        queue += [(time.time() + DRAIN_S * (n + 1) / args.lines, n, "drain", None) for n in range(args.lines)]
        heapq.heapify(queue)
        deadline = time.time() + args.seconds
        cpu0, wall0 = server.cpu_s(), time.time()
        while queue:
            due, n, what, info = heapq.heappop(queue)
            now = time.time()
            if due > now:
                time.sleep(due - now)
            if what == "ring":
                if time.time() >= deadline:
                    continue  # this line is done
                answer = server.ask(f"board ring {n} 555{n:04d} 8000")
                if not answer.startswith("ok"):
                    refused += 1
                    heapq.heappush(queue, (time.time() + 2, n, "ring", None))
                    continue
                calls += 1
                heapq.heappush(queue, (time.time() + 1.5, n, "answered?", time.time()))
            elif what == "answered?":
                state = server.ask(f"board status {n}")
                if " connected" in state:
                    kind, steps = scenario(rng, n)
                    kinds[kind] = kinds.get(kind, 0) + 1
                    t0 = time.time()
                    for at, command in steps:
                        heapq.heappush(queue, (t0 + at, n, "do", command))
                    last = max(at for at, _ in steps)
                    heapq.heappush(queue, (t0 + last + 3, n, "over?", t0))
                elif time.time() - info > ANSWER_LIMIT_S:
                    lost += 1
                    print(f"lost call on line {n}: {state}", file=sys.stderr)
                else:
                    heapq.heappush(queue, (time.time() + POLL_S, n, "answered?", info))
            elif what == "drain":
                if time.time() < deadline:
                    server.ask(f"board capture {n} /dev/null")
                    heapq.heappush(queue, (time.time() + DRAIN_S, n, "drain", None))
            elif what == "do":
                command = info.replace("CALLER", caller)
                server.ask("board " + command)  # a hang-up may meet a line that already hung up
            elif what == "over?":
                state = server.ask(f"board status {n}")
                if " idle" in state:
                    # The line waits for its next call once its script is back at WaitRing.
                    heapq.heappush(queue, (time.time() + rng.uniform(0.5, 3.0), n, "ring", None))
                elif time.time() - info > CALL_LIMIT_S:
                    stuck += 1
                    print(f"stuck line {n}: {state}", file=sys.stderr)
                else:
                    heapq.heappush(queue, (time.time() + POLL_S, n, "over?", info))
        cpu1, wall1 = server.cpu_s(), time.time()
        rss = server.status("VmRSS")
        threads = server.status("Threads")
        # Every line still answers: one more call each, hung up at once.
        for n in range(args.lines):
            server.ask(f"board ring {n} 1 2")
        time.sleep(4)
        silent = [n for n in range(args.lines) if " connected" not in server.ask(f"board status {n}")]
        for n in range(args.lines):
            server.ask(f"board hangup {n}")
        stuck += len(silent)
        for n in silent:
            print(f"line {n} does not answer any more", file=sys.stderr)
    finally:
        if server:
            server.stop()
        shutil.rmtree(home, ignore_errors=True)

    cpu_pct = (cpu1 - cpu0) / (wall1 - wall0) * 100
    calls_per_s = calls / (wall1 - wall0)
    cpu_ms_per_call = (cpu1 - cpu0) * 1000 / calls if calls else 0.0
    mix = ", ".join(f"{k} {v}" for k, v in sorted(kinds.items()))
    print(f"trunks:            {args.lines} running the demo IVR (started in {started_s:.1f} s)")
    print(f"calls:             {calls} in {wall1 - wall0:.0f} s, {calls_per_s:.2f} per second ({mix})")
    print(f"lost calls:        {lost}   stuck lines: {stuck}   refused rings: {refused}")
    print(f"CPU while running: {cpu_pct:.1f} % of one core, {cpu_ms_per_call:.1f} ms per call")
    print(f"resident memory:   {rss} kB ({rss / args.lines:.1f} kB per trunk; {rss_start} kB when the calls "
          f"began), threads {threads}")
    print(f"lines={args.lines}")
    print(f"seconds={wall1 - wall0:.0f}")
    print(f"calls={calls}")
    print(f"calls_per_s={calls_per_s:.2f}")
    print(f"lost={lost}")
    print(f"stuck={stuck}")
    print(f"cpu_pct={cpu_pct:.1f}")
    print(f"cpu_ms_per_call={cpu_ms_per_call:.1f}")
    print(f"rss_kb={rss}")
    print(f"rss_kb_per_line={rss / args.lines:.1f}")
    print(f"rss_start_kb={rss_start}")
    print(f"threads={threads}")
    return 0 if lost == 0 and stuck == 0 and calls > 0 else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", help="build directory holding hvtel")
    ap.add_argument("--lines", type=int, default=100)
    ap.add_argument("--seconds", type=int, default=180)
    ap.add_argument("--seed", type=int, default=29)
    args = ap.parse_args()
    if not os.path.exists(os.path.join(args.build, "hvtel")):
        raise SystemExit(f"no {args.build}/hvtel: build the hvtel target first")
    if args.lines < 1:
        raise SystemExit("--lines must be at least 1")
    sys.exit(run(args))


if __name__ == "__main__":
    main()
