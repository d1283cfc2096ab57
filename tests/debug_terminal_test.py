#!/usr/bin/env python3
"""End-to-end test of the terminal debugger against a headless server.

    debug_terminal_test.py HVTEL DEMO_DIR

The demo (its IVR menu on virtual lines) runs headless in a scratch copy of
DEMO_DIR, with one more line that runs a child script; "hvtel debug LINE"
is driven through its standard input as a user would type, and
"hvtel --keys" plays the caller.
"""

import os
import queue
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HVTEL = None
DEMO = None
WAIT = 20  # seconds for anything to happen

CONFIG = """VIR_LINES_NUM = 5
LANGUAGE_TYPE = EN
IS_DISP_SENTE = YES
IS_WRITE_LOG = 2
LOAD_DELAY = 5
DISP_DELAY = 100
MONITOR_MAX_CONN = 0
0-2 = ivr_menu.hvs
3 = directory.hvs
4 = caller.hvs
"""

# Line 4: a call runs a child script.
CALLER = """k = "";
PcGetKeys(k, 1, 0);
r = RunHvs("kid.hvs");
Print("r=" + r + "\\n");
"""
KID = """function Double(v)
{
  w = v * 2;
  return(w);
}
kv = 21;
kw = Double(kv);
return(kw);
"""


def line_of(name, text):
    """The number of the first line of the demo's file that holds text."""
    with open(os.path.join(DEMO, name), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            if text in line:
                return number
    raise AssertionError("%s has no line with %r" % (name, text))


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


class Debugger:
    """hvtel debug LINE, its output read on a thread of its own."""

    def __init__(self, home, line):
        self.proc = subprocess.Popen([HVTEL, "--home", home, "debug", str(line)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def _take(self, deadline):
        """The next line before deadline (None at the deadline or the end)."""
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.05)
            except queue.Empty:
                continue
            if line is not None:
                self.seen.append(line)
            return line
        return None

    def expect(self, text, timeout=WAIT):
        """Reads until a line contains text; returns the lines read."""
        got = []
        deadline = time.time() + timeout
        while (line := self._take(deadline)) is not None:
            got.append(line)
            if text in line:
                return got
        raise AssertionError("never saw %r; the debugger said:\n%s" % (text, "\n".join(self.seen[-40:])))

    def lines_for(self, seconds):
        """The lines that come within seconds."""
        got = []
        deadline = time.time() + seconds
        while (line := self._take(deadline)) is not None:
            got.append(line)
        return got

    def until(self, command, text):
        """Sends command again and again until its answer has text."""
        deadline = time.time() + WAIT
        while time.time() < deadline:
            self.send(command)
            if any(text in line for line in self.lines_for(0.3)):
                return True
        return False

    def ask(self, command, text):
        self.send(command)
        return self.expect(text)

    def finish(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        status = self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()
        return status


class TerminalDebugger(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="hvtel_debug_")
        for name in os.listdir(DEMO):
            src = os.path.join(DEMO, name)
            if (name.endswith((".hvs", ".inc")) or name == "make-directory") and os.path.isfile(src):
                shutil.copy(src, self.home)
        # The extension directory the menu looks numbers up in.
        subprocess.run(["bash", os.path.join(self.home, "make-directory")], check=True, timeout=WAIT,
                       stdout=subprocess.DEVNULL)
        for name, text in (("HvTelRun.cfg", CONFIG), ("caller.hvs", CALLER), ("kid.hvs", KID)):
            with open(os.path.join(self.home, name), "w") as f:
                f.write(text)
        self.server = subprocess.Popen([HVTEL, "--headless", "--home", self.home, "--sound", "null"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_for("RawLog.txt", "Run End.")

    def tearDown(self):
        if self.server.poll() is None:
            subprocess.run([HVTEL, "--home", self.home, "--quit"], timeout=120)
            try:
                self.server.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.server.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def wait_for(self, name, text):
        deadline = time.time() + WAIT
        while time.time() < deadline:
            if text in read_text(os.path.join(self.home, name)):
                return
            time.sleep(0.05)
        self.fail("%s never showed %r" % (name, text))

    def check_other_users_are_refused(self):
        """Another user may not debug a line, even where the file modes would let it reach the socket."""
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            print("not root or no setpriv: the other-user check is left to the control socket's tests")
            return
        sock = os.path.join(self.home, "hvtel.sock")
        os.chmod(self.home, 0o711)
        try:
            for mode, refusal in ((0o600, "Permission denied"), (0o666, "permission denied")):
                os.chmod(sock, mode)
                r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", HVTEL, "--home",
                                    self.home, "debug", "0"], input="print calls\n", capture_output=True, text=True,
                                   timeout=WAIT)
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertIn(refusal, r.stdout + r.stderr)
                self.assertNotIn("Debugging line", r.stdout)
        finally:
            os.chmod(sock, 0o600)
            os.chmod(self.home, 0o700)

    def debugger(self, line):
        """hvtel debug LINE, once the line has loaded its script (the server
        loads its lines one after the other)."""
        deadline = time.time() + WAIT
        while True:
            d = Debugger(self.home, line)
            first = d.expect("")[0]
            if "the line has no script" not in first or time.time() > deadline:
                self.assertIn("Debugging line %d: " % line, first)
                return d
            d.finish()
            time.sleep(0.1)

    def keys(self, line, keys):
        subprocess.run([HVTEL, "--home", self.home, "--keys", str(line), keys], check=True, timeout=WAIT)

    def test_breakpoint_print_step_and_continue_in_the_demo_menu(self):
        # The socket is the owner's alone.
        mode = stat.S_IMODE(os.stat(os.path.join(self.home, "hvtel.sock")).st_mode)
        self.assertEqual(mode, 0o600)

        d = self.debugger(0)
        self.assertIn("Debugging line 0: ivr_menu.hvs,", d.seen[0])
        d.expect('Type "help"')
        # Waiting for a call: the statement it is in, with its source lines.
        # Where the demo's statements are.
        wait = line_of("ivr_menu.hvs", "PcGetKeys(first, 1, 0);")
        menu = line_of("ivr_menu.hvs", 'choice = AskKeys("menu", 1, 15);')
        shown = line_of("ivr_menu.hvs", "DispInfo(1, choice);")
        tries = line_of("ivr_common.inc", "tries = 0;")
        loop = line_of("ivr_common.inc", "while (tries < 3)")
        lookup = line_of("ivr_common.inc", 'found = "";')
        self.assertTrue(d.until("info program", "=> %5d    PcGetKeys(first, 1, 0);" % wait), "\n".join(d.seen))

        d.ask("break ivr_menu.hvs:%d" % menu,
              'Breakpoint 1 at ivr_menu.hvs:%d in the main flow: choice = AskKeys("menu", 1, 15);' % menu)
        # One debugger per line.
        other = subprocess.run([HVTEL, "--home", self.home, "debug", "0"], input="", capture_output=True,
                               text=True, timeout=WAIT)
        self.assertEqual(other.returncode, 1)
        self.assertIn("the line is being debugged already", other.stderr)

        self.keys(0, "1")  # any key calls in
        stop = d.expect("=>*")
        self.assertIn("Breakpoint 1, line 0 paused", stop)
        self.assertIn("in the main flow at ivr_menu.hvs:%d" % menu, stop)
        d.ask("print calls", "calls: 1")
        d.ask("print nothing", 'No variable "nothing" here.')
        d.ask("print PROMPTS_EN", 'PROMPTS_EN: "prompts/en"')

        stop = d.ask("step", "=>")  # into AskKeys(), past its opening brace
        self.assertIn("in AskKeys() at ivr_common.inc:%d" % tries, stop)
        d.ask("print prompt", 'prompt: "menu"')
        trace = d.ask("backtrace", "#1  the main flow at ivr_menu.hvs:%d" % menu)
        self.assertIn("*#0  AskKeys() at ivr_common.inc:%d  tries = 0;" % tries, trace)
        d.ask("next", "in AskKeys() at ivr_common.inc:%d" % loop)
        d.ask("locals", "Variables of AskKeys():")
        d.expect('0p   prompt    "menu"  ')
        d.expect("2    tries     0")

        # finish waits in PcGetKeys for the caller's key, then stops back in the main flow.
        d.ask("finish", "it stops when the function has returned")
        self.keys(0, "2")
        d.expect("in the main flow at ivr_menu.hvs:%d" % shown)
        d.ask("print choice", 'choice: "2"')

        d.ask("break LookUp", 'Breakpoint 2 at ivr_common.inc:%d in LookUp(): found = "";' % lookup)
        d.ask("info breakpoints", "2    ivr_common.inc:%d LookUp()" % lookup)
        d.ask("continue", "Continuing.")
        self.keys(0, "200#")
        stop = d.expect("=>*")
        self.assertIn("Breakpoint 2, line 0 paused", stop)
        d.ask("print number", 'number: "200"')
        d.ask("list", "at = Ereg(number")
        d.ask("delete", "Deleted all breakpoints.")
        d.ask("detach", "Detached from line 0: it runs on without breakpoints.")
        self.assertEqual(d.finish(), 0)
        # The call goes on normally.
        self.wait_for("_stdout0.txt", "line 0 looked up 200 = Sales")

    def test_into_a_child_script_and_back(self):
        d = self.debugger(4)
        d.expect('Type "help"')
        d.ask("break caller.hvs:3", 'Breakpoint 1 at caller.hvs:3 in the main flow: r = RunHvs("kid.hvs");')
        self.keys(4, "1")
        self.assertIn("Breakpoint 1, line 4 paused", d.expect("=>*"))
        # Into the child: its statements, its source lines, its variables.
        stop = d.ask("step", "=>")
        self.assertIn("in child script kid.hvs at kid.hvs:6", stop)
        self.assertIn("=>     6  kv = 21;", stop)
        d.ask("break 7", "error: kid.hvs is not a file of the line's script")
        d.ask("step", "in child script kid.hvs at kid.hvs:7")
        d.ask("print kv", "kv: 21")
        d.ask("step", "in Double() at kid.hvs:3")
        trace = d.ask("backtrace", "#2  the main flow at caller.hvs:3")
        self.assertIn("*#0  Double() at kid.hvs:3  w = v * 2;", trace)
        self.assertIn(" #1  child script kid.hvs at kid.hvs:7  kw = Double(kv);", trace)
        d.ask("print v", "v: 21")
        d.ask("frame 1", "#1  child script kid.hvs")
        d.ask("print kw", "kw: 0")
        d.ask("frame 2", "#2  the main flow")
        d.ask("print k", 'k: "1"')
        # finish leaves the function, then the child script.
        d.ask("finish", "in child script kid.hvs at kid.hvs:8")
        d.ask("finish", "in the main flow at caller.hvs:4")
        d.ask("print r", "r: 42")
        d.ask("detach", "Detached from line 4")
        self.assertEqual(d.finish(), 0)
        self.wait_for("_stdout4.txt", "r=42")

    def test_refusals_and_closing_the_server_while_paused(self):
        r = subprocess.run([HVTEL, "--home", self.home, "debug", "9"], input="", capture_output=True, text=True,
                           timeout=WAIT)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no such line", r.stderr)
        self.check_other_users_are_refused()
        d = self.debugger(1)
        d.expect('Type "help"')
        d.ask("frobnicate", 'unknown command "frobnicate"')
        d.ask("break nowhere.inc:3", 'the script has no file "nowhere.inc"')
        d.ask("break NoSuchFunction", 'the script has no function "NoSuchFunction"')
        ring = line_of("ivr_menu.hvs", "WaitRing(1);")
        d.ask("break %d" % ring, "Breakpoint 1 at ivr_menu.hvs:%d" % ring)
        self.keys(1, "1")
        d.expect("Breakpoint 1, line 1 paused")
        # The other lines go on while line 1 is paused: line 2 takes its
        # call up to its own breakpoint, under a second debugger.
        d2 = self.debugger(2)
        d2.expect('Type "help"')
        menu = line_of("ivr_menu.hvs", 'choice = AskKeys("menu", 1, 15);')
        d2.ask("break ivr_menu.hvs:%d" % menu, "Breakpoint 1 at ivr_menu.hvs:%d" % menu)
        self.keys(2, "1")
        d2.expect("Breakpoint 1, line 2 paused")
        d2.ask("print calls", "calls: 1")
        # The server closes in order while both lines are paused.
        quit_ = subprocess.run([HVTEL, "--home", self.home, "--quit"], capture_output=True, text=True, timeout=120)
        self.assertEqual(quit_.returncode, 0, quit_.stderr)
        d.expect("Debugging of line 1 ended: the server closes.")
        d2.expect("Debugging of line 2 ended: the server closes.")
        self.assertEqual(d.finish(), 0)
        self.assertEqual(d2.finish(), 0)
        self.assertEqual(self.server.wait(timeout=60), 0)
        self.assertIn("Close Ok.", read_text(os.path.join(self.home, "RawLog.txt")))


if __name__ == "__main__":
    HVTEL, DEMO = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
