#!/usr/bin/python3
"""The metrics endpoint of a running server, read by a real Prometheus parser.

    metrics_scrape_test.py HVTEL

hvtel runs headless on a scratch home directory with six virtual lines: two
answer calls, one places a call, one waits idle, one has a script that does
not compile and one is not configured. /metrics is scraped while the calls
run and parsed with prometheus_client (Debian's python3-prometheus-client);
the figures must match what the lines do, through a call that ends, a
monitor client that connects and a reload. The run log also goes to stderr
for the journal (LOG_JOURNAL).
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print("SKIP: python3-prometheus-client is not installed (tools/install-deps installs it)")
    sys.exit(77)

HVTEL = os.path.realpath(sys.argv[1])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Server:
    def __init__(self, home):
        self.home = home
        self.metrics_port = free_port()
        self.monitor_port = free_port()
        with open(os.path.join(home, "HvTelRun.cfg"), "w") as f:
            f.write(
                "VIR_LINES_NUM = 6\n"
                "LANGUAGE_TYPE = EN\n"
                "LOAD_DELAY = 5\n"
                "DISP_DELAY = 100\n"
                "IS_WRITE_LOG = 1\n"
                "LOG_JOURNAL = YES\n"
                "MONITOR_MAX_CONN = 2\n"
                "MONITOR_PORT = %d\n"
                "METRICS_PORT = %d\n"
                "0-1 = answer.hvs\n"
                "2 = out.hvs\n"
                "3 = idle.hvs\n"
                "4 = bad.hvs\n" % (self.monitor_port, self.metrics_port)
            )
        scripts = {
            # A call answered (at once on a virtual line) lasts until a key comes.
            "answer.hvs": 'WaitRing(1);\nk = "";\nPcGetKeys(k, 1, 0);\nHangup();\nOnDisconn();\n',
            "out.hvs": 'OutCall("100");\nk = "";\nPcGetKeys(k, 1, 0);\nHangup();\nOnDisconn();\n',
            "idle.hvs": 'k = "";\nPcGetKeys(k, 1, 0);\n',
            "bad.hvs": "x = NoSuchFunction(1);\n",
        }
        for name, text in scripts.items():
            with open(os.path.join(home, name), "w") as f:
                f.write(text)
        self.out = open(os.path.join(home, "out.txt"), "w")
        self.err = open(os.path.join(home, "err.txt"), "w")
        self.proc = subprocess.Popen(
            [HVTEL, "--headless", "--home", home, "--sound", "null"], stdout=self.out, stderr=self.err
        )

    def command(self, *args):
        return subprocess.run([HVTEL, "--home", self.home, *args], capture_output=True, text=True, timeout=130)

    def get(self, path):
        url = "http://127.0.0.1:%d%s" % (self.metrics_port, path)
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status, r.headers.get("Content-Type"), r.read().decode("utf-8")

    def scrape(self):
        """{(name, frozenset(labels.items())): value} of one scrape."""
        status, ctype, text = self.get("/metrics")
        if status != 200 or not ctype.startswith("text/plain; version=0.0.4"):
            fail("/metrics answered %d %s" % (status, ctype))
        samples = {}
        for family in text_string_to_metric_families(text):
            for s in family.samples:
                samples[(s.name, frozenset(s.labels.items()))] = s.value
        return samples

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()


def value(samples, name, **labels):
    return samples.get((name, frozenset(labels.items())))


def lines(samples, state):
    return value(samples, "hvtel_lines", type="VIR", state=state)


def wait_for(server, what, check, timeout=30.0):
    """Scrapes until check(samples) holds; the last samples otherwise fail."""
    deadline = time.monotonic() + timeout
    samples = {}
    while time.monotonic() < deadline:
        if server.proc.poll() is not None:
            fail("the server ended (%d) while waiting for %s" % (server.proc.returncode, what))
        try:
            samples = server.scrape()
            if check(samples):
                return samples
        except (urllib.error.URLError, ConnectionError):
            pass
        time.sleep(0.1)
    shown = "\n".join("%s%s %s" % (n, dict(l), v) for (n, l), v in sorted(samples.items(), key=str))
    fail("never %s; last scrape:\n%s" % (what, shown))


def main():
    home = tempfile.mkdtemp(prefix="hvtel_metrics_")
    server = Server(home)
    try:
        run(server)
    finally:
        server.stop()
        shutil.rmtree(home, ignore_errors=True)
    print("metrics_scrape_test: passed")


def run(server):
    # Loaded: two answered calls and one placed call are connected, one line
    # waits, one failed to compile, one is not configured.
    loaded = {"failed": 1, "unset": 1, "loading": 0, "idle": 1, "connected": 3, "blocked": 0, "ended": 0}
    s = wait_for(server, "the lines loaded", lambda s: {st: lines(s, st) for st in loaded} == loaded)
    expected = {
        ("hvtel_calls_answered_total", "VIR"): 2,
        ("hvtel_calls_placed_total", "VIR"): 1,
        ("hvtel_calls_failed_total", "VIR"): 0,
    }
    for (name, t), v in expected.items():
        # The parser gives a counter's samples without "_total" in the family
        # name but with it in the sample name.
        if value(s, name, type=t) != v:
            fail("%s{type=%s} is %s, not %s" % (name, t, value(s, name, type=t), v))
    if value(s, "hvtel_compile_errors_total") != 1 or value(s, "hvtel_script_restarts_total") != 0:
        fail("compile errors %s, restarts %s" % (value(s, "hvtel_compile_errors_total"),
                                                 value(s, "hvtel_script_restarts_total")))
    if value(s, "hvtel_runlog_lines_dropped_total", sink="file") != 0:
        fail("run-log lines dropped")
    if value(s, "hvtel_monitor_clients") != 0 or value(s, "hvtel_talk_seconds_total", type="VIR") != 0:
        fail("monitor clients or talk time before any happened")
    version = subprocess.run([HVTEL, "--version"], capture_output=True, text=True).stdout.split()[1]
    if "Ver%s-" % value_label(s, "hvtel_info", "version") not in version + "-":
        fail("hvtel_info does not name version %s" % version)

    # A key ends line 0's call; its script starts again and answers the next.
    time.sleep(0.3)  # some talk time
    r = server.command("--keys", "0", "1")
    if r.returncode != 0:
        fail("--keys: " + r.stderr)
    s = wait_for(server, "a third call answered", lambda s: value(s, "hvtel_calls_answered_total", type="VIR") == 3)
    talk = value(s, "hvtel_talk_seconds_total", type="VIR")
    if not 0.3 <= talk < 60:
        fail("talk time %s after one call of about 0.3 s" % talk)

    # A monitor client is counted while it is connected.
    with socket.create_connection(("127.0.0.1", server.monitor_port), timeout=5):
        wait_for(server, "one monitor client", lambda s: value(s, "hvtel_monitor_clients") == 1)
    wait_for(server, "no monitor client", lambda s: value(s, "hvtel_monitor_clients") == 0)

    # The reload: the script that did not compile is compiled (and fails)
    # again; the lines in a call wait for its end.
    r = server.command("--reload")
    if r.returncode != 0:
        fail("--reload: " + r.stderr)
    wait_for(
        server,
        "the reload counted",
        lambda s: value(s, "hvtel_compile_errors_total") == 2
        and value(s, "hvtel_script_restarts_total") >= 1
        and value(s, "hvtel_lines_waiting_reload") == 3,
    )
    restarts = value(server.scrape(), "hvtel_script_restarts_total")
    server.command("--keys", "1", "1")
    wait_for(
        server,
        "line 1 restarted after its call",
        lambda s: value(s, "hvtel_lines_waiting_reload") == 2
        and value(s, "hvtel_script_restarts_total") == restarts + 1
        and lines(s, "connected") == 3,
    )

    # Only /metrics is served.
    try:
        server.get("/")
        fail("/ was served")
    except urllib.error.HTTPError as e:
        if e.code != 404:
            fail("/ answered %d" % e.code)

    r = server.command("--quit")
    if r.returncode != 0:
        fail("--quit: " + r.stderr)
    server.proc.wait(timeout=30)
    with open(os.path.join(server.home, "out.txt")) as f:
        out = f.read()
    if "metrics http://127.0.0.1:%d/metrics" % server.metrics_port not in out:
        fail("the console does not name the metrics endpoint:\n" + out)
    # The run log went to the journal's stderr with priorities as well.
    with open(os.path.join(server.home, "err.txt"), encoding="utf-8") as f:
        err = f.read()
    for line in ("<5>Run Start ...", "<5>Metrics: http://127.0.0.1:%d/metrics" % server.metrics_port):
        if line not in err.splitlines():
            fail("stderr lacks %r:\n%s" % (line, err[:2000]))
    if "<3>" not in err:
        fail("the compile error's message box is no error line in the journal")


def value_label(samples, name, label):
    for (n, labels), _ in samples.items():
        if n == name:
            return dict(labels).get(label)
    return None


if __name__ == "__main__":
    main()
