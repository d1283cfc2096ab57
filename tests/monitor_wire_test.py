#!/usr/bin/env python3
"""Wire tests of the remote monitor server, through a real TCP client.

    monitor_wire_test.py MONITOR_DRIVER HVMON

The driver runs the server on a free loopback port and changes the display on
commands; the client is tools/hvmon, which knows nothing of the server code.
"""

import importlib.machinery
import importlib.util
import socket
import struct
import subprocess
import sys
import time
import unittest

DRIVER = None
hvmon = None


def load_hvmon(path):
    loader = importlib.machinery.SourceFileLoader("hvmon", path)
    spec = importlib.util.spec_from_loader("hvmon", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def gbk(text):
    return text.encode("gbk")


class Server:
    """The driver process with the monitor server in it."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([DRIVER, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        first = self.proc.stdout.readline().split()
        assert first[0] == b"port", first
        self.port = int(first[1])

    def cmd(self, line):
        if isinstance(line, str):
            line = line.encode()
        self.proc.stdin.write(line + b"\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().rstrip(b"\n")

    def conns(self):
        return int(self.cmd("conns").split()[1])

    def wait_conns(self, n, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.conns() == n:
                return
            time.sleep(0.02)
        raise AssertionError("connection count stays %d, expected %d" % (self.conns(), n))

    def close(self):
        if self.proc.poll() is None:
            assert self.cmd("quit") == b"bye"
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()
        return self.proc.returncode


def client(server, source=None):
    return hvmon.connect("127.0.0.1", server.port, source=source, timeout=5.0)


def assert_closed_by_server(test, sock, timeout=5.0):
    sock.settimeout(timeout)
    try:
        test.assertEqual(sock.recv(1), b"")
    except ConnectionResetError:
        pass


def assert_no_data(test, sock, seconds):
    sock.settimeout(seconds)
    with test.assertRaises(socket.timeout):
        data = sock.recv(1)
        raise AssertionError("unexpected data %r" % data)


def cells(frame):
    return [(c.line, c.column, c.font, c.background, c.text) for c in frame.cells]


class FrameTests(unittest.TestCase):
    def setUp(self):
        self.server = Server("--lines", "4", "--max", "2")
        s = self.server
        for line in range(4):
            s.cmd(b"text %d 0 %d : Line%d" % (line, line, line))
            s.cmd(b"text %d 1 ivr.hvs" % line)
            s.cmd(b"status %d " % line + gbk("运行"))
        s.cmd(b"status 2 " + gbk("初始化失败"))
        s.cmd("color 1 4 14")
        s.cmd("text 1 5 user one")
        s.cmd("text 3 6 " + "x" * 50)
        s.cmd(b"stat " + gbk("线路: 4"))

    def tearDown(self):
        self.assertEqual(self.server.close(), 0)

    def test_first_frame_has_every_cell_then_only_changed_cells(self):
        with client(self.server) as sock:
            first = hvmon.request_frame(sock)
            self.assertEqual(first.line_count, 4)
            self.assertEqual([(c.line, c.column) for c in first.cells], [(l, c) for l in range(4) for c in range(8)])
            got = {(c.line, c.column): c for c in first.cells}
            self.assertEqual(got[0, 0].text, b"0 : Line0")
            self.assertEqual(got[2, 2].text, gbk("初始化失败"))
            self.assertEqual((got[2, 0].font, got[2, 0].background), (14, 4))
            self.assertEqual((got[0, 4].font, got[0, 4].background), (0, 15))
            self.assertEqual((got[1, 5].font, got[1, 5].background, got[1, 5].text), (4, 14, b"user one"))
            self.assertEqual((got[1, 6].font, got[1, 6].background), (4, 14))
            self.assertEqual(got[3, 6].text, b"x" * 40)
            self.assertEqual(first.status, gbk("线路: 4"))

            # Nothing changed: header, end marker and status text only.
            second = hvmon.request_frame(sock)
            self.assertEqual(second.cells, [])
            self.assertEqual(second.length, 2 + 5 + len(gbk("线路: 4")) + 1)

            self.server.cmd("text 2 7 hello")
            self.server.cmd(b"status 0 " + gbk("堵塞"))
            self.server.cmd("stat Lines: 4")
            third = hvmon.request_frame(sock)
            self.assertEqual(cells(third), [(0, 0, 14, 4, b"0 : Line0"), (0, 1, 14, 4, b"ivr.hvs"),
                                            (0, 2, 14, 4, gbk("堵塞")), (0, 3, 14, 4, b""), (0, 4, 14, 4, b""),
                                            (2, 7, 0, 15, b"hello")])
            self.assertEqual(third.status, b"Lines: 4")

            # The statement being run, shown by its comment (NOTE mode).
            self.server.cmd("sente 2")
            self.server.cmd("run 1 Play(\"a.wav\") // greeting")
            fourth = hvmon.request_frame(sock)
            self.assertEqual(cells(fourth), [(1, 4, 0, 15, b" greeting")])
            self.assertEqual(hvmon.request_frame(sock).cells, [])

    def test_each_client_gets_its_own_changes(self):
        with client(self.server) as a, client(self.server, "127.0.0.2") as b:
            self.assertEqual(len(hvmon.request_frame(a).cells), 32)
            self.server.cmd("text 0 5 one")
            self.assertEqual(len(hvmon.request_frame(b).cells), 32)  # b's first frame
            self.assertEqual(cells(hvmon.request_frame(a)), [(0, 5, 0, 15, b"one")])
            self.assertEqual(hvmon.request_frame(b).cells, [])

    def test_short_request_is_ignored(self):
        with client(self.server) as sock:
            sock.sendall(b"\0\0\0")
            assert_no_data(self, sock, 0.3)
            frame = hvmon.request_frame(sock)
            self.assertEqual(len(frame.cells), 32)
            assert_no_data(self, sock, 0.2)
            # A client that sends nothing gets nothing.
            with client(self.server, "127.0.0.2") as quiet:
                assert_no_data(self, quiet, 0.3)


class LimitTests(unittest.TestCase):
    def setUp(self):
        self.server = Server("--lines", "4", "--max", "2", "--english")

    def tearDown(self):
        self.assertEqual(self.server.close(), 0)

    def test_connection_limit_and_replacement_from_the_same_address(self):
        s = self.server
        self.assertEqual(s.cmd("panel"), b"panel MonitorServer Running, Conn Num: 0")
        a = client(s, "127.0.0.1")
        b = client(s, "127.0.0.2")
        s.wait_conns(2)
        self.assertEqual(s.cmd("panel"), b"panel MonitorServer Running, Conn Num: 2")

        # Over the limit: accepted and closed at once.
        c = client(s, "127.0.0.3")
        assert_closed_by_server(self, c)
        c.close()
        self.assertEqual(s.conns(), 2)
        self.assertEqual(len(hvmon.request_frame(a).cells), 32)
        self.assertEqual(len(hvmon.request_frame(b).cells), 32)

        # The same address again: the new connection replaces the old one.
        s.cmd("text 0 5 changed")
        a2 = client(s, "127.0.0.1")
        assert_closed_by_server(self, a)
        a.close()
        self.assertEqual(len(hvmon.request_frame(a2).cells), 32)
        self.assertEqual(cells(hvmon.request_frame(b)), [(0, 5, 0, 15, b"changed")])
        self.assertEqual(s.conns(), 2)

        a2.close()
        b.close()
        s.wait_conns(0)
        self.assertEqual(s.cmd("panel"), b"panel MonitorServer Running, Conn Num: 0")


class BadClientTests(unittest.TestCase):
    """Clients that leave mid-frame or stop reading; a large display makes
    frames of 25000 bytes."""

    LINES = 2000

    def setUp(self):
        self.server = Server("--lines", str(self.LINES), "--max", "4", "--send-timeout", "300")
        self.server.cmd("fill")

    def tearDown(self):
        self.assertEqual(self.server.close(), 0)

    def test_large_display_arrives_in_capped_frames(self):
        with client(self.server) as sock:
            display, frames = hvmon.Display(), 0
            while True:
                frame = hvmon.request_frame(sock)
                self.assertLess(frame.length, 25000 + 46 + 5 + 1)
                display.apply(frame)
                frames += 1
                if not frame.cells:
                    break
            self.assertGreater(frames, 10)
            self.assertEqual(display.lines[1999][7][0], b"r1 line 1999 column 7 -------------------"[:40])

    def test_client_that_leaves_mid_frame(self):
        s = self.server
        with client(s, "127.0.0.2") as good:
            for source in ("127.0.0.3", "127.0.0.4"):
                bad = client(s, source)
                bad.sendall(hvmon.REQUEST)
                if source == "127.0.0.3":
                    bad.recv(100)  # part of the frame, then a reset
                bad.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                bad.close()
            s.wait_conns(1)
            self.assertGreater(len(hvmon.request_frame(good).cells), 100)

    def test_client_that_stops_reading_is_dropped_without_holding_others(self):
        s = self.server
        stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.bind(("127.0.0.3", 0))
        stalled.connect(("127.0.0.1", s.port))
        with client(s, "127.0.0.2") as good:
            s.wait_conns(2)
            # Each request makes a frame of 25000 bytes until the kernel's
            # buffers are full; one fill gives about 30 such frames.
            deadline = time.monotonic() + 60
            rounds = 0
            while s.conns() == 2:
                self.assertLess(time.monotonic(), deadline, "the stalled client is never dropped")
                try:
                    stalled.send(hvmon.REQUEST)
                except OSError:
                    break
                hvmon.request_frame(good)  # the other client is served all along
                rounds += 1
                if rounds % 25 == 0:
                    s.cmd("fill")
            s.wait_conns(1)
            hvmon.request_frame(good)
        stalled.close()


def main():
    global DRIVER, hvmon
    DRIVER = sys.argv[1]
    hvmon = load_hvmon(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])


if __name__ == "__main__":
    main()
