#!/usr/bin/env python3
"""Network peers for the script tests of the TCP, UDP and HTTP built-ins.

Servers listen on 127.0.0.1 on a port the system picks and print "PORT n" on
their first line; they run until they are terminated.

  net_peer.py http [--tls DIR] [--untrusted]
      An HTTP/1.1 server (http.server). With --tls it speaks TLS with a
      certificate for 127.0.0.1 issued by a test CA that it makes in DIR
      (DIR/ca.pem is what a client is to trust); --untrusted serves a
      self-signed certificate instead. Paths:
        /text/WORDS          200 with the body WORDS
        /echo                200 with the request line, the header lines and
                             the body as they came (the body after a blank line)
        /count               200 with the number of requests served before
        /chunked?sizes=5,6&split=MODE
                             a chunked body of chunks of those sizes (letters
                             a, b, c, ...); MODE none: one write; head: the
                             head in a write of its own; bytes: 3 bytes a
                             write; a number: that many bytes a write
        /raw/NAME            a canned response (see RAW and the handlers below)
  net_peer.py udp-echo
      Answers every datagram with "echo:" and the datagram, to its sender;
      "big" is answered with a 20000-byte datagram.
  net_peer.py tcp-clients N PORT
      N clients at once: each connects to 127.0.0.1:PORT, sends "client I",
      reads the answer until the server closes, and the answers are printed
      one a line in client order.
"""
import http.server
import os
import random
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

RAW = {
    "lower": b"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello",
    "nolen": b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n",
    "continue": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "interim": b"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "neg": b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello",
    "notnum": b"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
    "overflow": b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nhello",
    "trailing": b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA",
    "badchunk": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
    "longsize": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n000000005\r\nhello\r\n0\r\n\r\n",
    "bigchunk": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\nhello",
    "chunknoblank": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n",
    "cut": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
    "zeros": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\na\x00b\x00c",
    "bighead": b"HTTP/1.1 200 OK\r\nX-Filler: " + b"f" * 5000 + b"\r\nContent-Length: 2\r\n\r\nok",
}


def hold(conn, seconds=60):
    """Keeps the connection open until the client closes it."""
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([conn], [], [], 0.2)
        if r:
            try:
                if not conn.recv(4096):
                    return
            except OSError:
                return


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    served = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        # Every write goes out as a segment of its own (the split responses).
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send_text(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def pieces(self, parts, pause=0.05):
        for p in parts:
            self.wfile.write(p)
            self.wfile.flush()
            time.sleep(pause)
        self.close_connection = True

    def flood(self, head, block):
        """The head, then a gigabyte of blocks, or less when the client goes."""
        try:
            self.wfile.write(head)
            for _ in range(16384):
                self.wfile.write(block)
        except OSError:
            pass
        self.close_connection = True

    def handle_any(self):
        with Handler.lock:
            before = Handler.served
            Handler.served += 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        if path.startswith("/text/"):
            return self.send_text(urllib.parse.unquote(path[6:]).encode())
        if path == "/echo" or self.path.startswith("http://"):
            lines = [self.raw_requestline.decode("latin-1").rstrip("\r\n")]
            lines += ["%s: %s" % (k, v) for k, v in self.headers.items()]
            return self.send_text(("\n".join(lines) + "\n\n").encode("latin-1") + body)
        if path == "/count":
            return self.send_text(str(before).encode())
        if path == "/chunked":
            sizes = [int(s) for s in query.get("sizes", ["5,6"])[0].split(",")]
            split = query.get("split", ["none"])[0]
            head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            chunks = b"".join(b"%x\r\n%s\r\n" % (n, bytes([97 + i % 26]) * n) for i, n in enumerate(sizes))
            chunks += b"0\r\n\r\n"
            if split == "none":
                return self.raw(head + chunks)
            if split == "head":
                return self.pieces([head, chunks])
            step = 3 if split == "bytes" else int(split)
            return self.pieces([head] + [chunks[i:i + step] for i in range(0, len(chunks), step)], 0.02)
        if path.startswith("/raw/"):
            return self.canned(path[5:])
        return self.send_text(b"not found", 404)

    def canned(self, name):
        conn = self.connection
        if name in RAW:
            return self.raw(RAW[name])
        if name == "continue2":
            return self.pieces([RAW["continue"][:25], RAW["continue"][25:]], 0.2)
        if name == "garbage":
            rnd = random.Random(24)
            return self.raw(bytes(rnd.randrange(256) for _ in range(5000)))
        if name == "silent":
            self.close_connection = True
            return hold(conn)
        if name == "stall":
            self.raw(RAW["cut"])
            return hold(conn)
        if name == "stallchunk":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
            return hold(conn)
        if name == "huge":
            # A gigabyte announced and sent until the client goes.
            return self.flood(b"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", b"\0" * 65536)
        if name == "chunkflood":
            return self.flood(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                              b"10000\r\n" + b"x" * 65536 + b"\r\n")
        if name == "reset":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Le")
            time.sleep(0.1)
            reset(conn)
            return
        if name == "resetmid":
            self.raw(RAW["cut"])
            time.sleep(0.1)
            reset(conn)
            return
        return self.send_text(b"no such raw response", 404)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def make_certs(folder, untrusted):
    def run(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    if not os.path.exists(os.path.join(folder, "ca.pem")):
        run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=hvtel test CA")
    if untrusted:
        run("req", "-x509", *ec, "-keyout", "rogue.key", "-out", "rogue.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1")
        return "rogue.pem", "rogue.key"
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
        "server.pem", "-days", "2", "-extfile", "server.ext")
    return "server.pem", "server.key"


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away, a refused handshake: what the tests do on purpose


def serve_http(args):
    server = Server(("127.0.0.1", 0), Handler)
    if "--tls" in args:
        folder = args[args.index("--tls") + 1]
        cert, key = make_certs(folder, "--untrusted" in args)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(folder, cert), os.path.join(folder, key))
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


def udp_echo():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    print("PORT %d" % s.getsockname()[1], flush=True)
    while True:
        data, sender = s.recvfrom(65536)
        s.sendto(b"x" * 20000 if data == b"big" else b"echo:" + data, sender)


def tcp_clients(n, port):
    answers = [b""] * n

    def client(i):
        for _ in range(100):
            try:
                c = socket.create_connection(("127.0.0.1", port), timeout=10)
                break
            except OSError:
                time.sleep(0.1)
        else:
            answers[i] = b"no connection"
            return
        c.sendall(b"client %d" % i)
        got = b""
        while True:
            part = c.recv(4096)
            if not part:
                break
            got += part
        c.close()
        answers[i] = got

    threads = [threading.Thread(target=client, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a in answers:
        print(a.decode("latin-1"))


def main():
    mode = sys.argv[1]
    if mode == "http":
        serve_http(sys.argv[2:])
    elif mode == "udp-echo":
        udp_echo()
    elif mode == "tcp-clients":
        tcp_clients(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
