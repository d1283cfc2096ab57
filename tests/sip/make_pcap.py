#!/usr/bin/env python3
"""Writes a pcap file of one RTP stream for sipp's play_pcap_audio.

usage: make_pcap.py OUT.pcap [law:alaw|ulaw] PART...
  tone:HZ:MS      a sine tone (amplitude 8000), G.711, 20 ms packets
  silence:MS      G.711 silence
  alaw:FILE       the bytes of a headerless A-law file, as they are
  keys:DIGITS     RFC 4733 telephone-events (payload type 101): 100 ms per
                  key (the last of them three end packets), 60 ms of silence
                  after each
The packets go from 127.0.0.1:4000 to 127.0.0.1:4002 (sipp rewrites both).
"""
import math
import struct
import sys


def lin2alaw(s):
    mask = 0xD5
    if s < 0:
        mask = 0x55
        s = -s - 1
    s = min(s, 32767)
    if s < 256:
        seg, val = 0, s >> 4
    else:
        seg = 1
        while (s >> (seg + 4)) > 31 and seg < 7:
            seg += 1
        val = (s >> (seg + 3)) & 0x0F
    return ((seg << 4) | val) ^ mask


def lin2ulaw(s):
    bias, clip = 0x84, 32635
    sign = 0x80 if s < 0 else 0
    if s < 0:
        s = -s
    s = min(s, clip) + bias
    exp = 7
    mask = 0x4000
    while exp > 0 and not (s & mask):
        exp -= 1
        mask >>= 1
    mant = (s >> (exp + 3)) & 0x0F
    return ~(sign | (exp << 4) | mant) & 0xFF


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(payload):
    udp = struct.pack("!HHHH", 4000, 4002, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    eth = b"\0" * 12 + b"\x08\x00"
    return eth + ip + udp


def main():
    out = sys.argv[1]
    parts = sys.argv[2:]
    pt, enc = 8, lin2alaw
    packets = []  # (time in ms, rtp bytes)
    seq, ts, now, phase = 1000, 160000, 0, 0.0
    ssrc = 0x12345678

    def coded(body_bytes):
        nonlocal seq, ts, now
        for i in range(0, len(body_bytes), 160):
            body = body_bytes[i:i + 160]
            body += b"\xd5" * (160 - len(body))
            packets.append((now, struct.pack("!BBHII", 0x80, 8, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + body))
            seq += 1
            ts += 160
            now += 20

    def audio(samples):
        nonlocal seq, ts, now
        for i in range(0, len(samples), 160):
            chunk = samples[i:i + 160]
            chunk += [0] * (160 - len(chunk))
            body = bytes(enc(s) for s in chunk)
            packets.append((now, struct.pack("!BBHII", 0x80, pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + body))
            seq += 1
            ts += 160
            now += 20

    for part in parts:
        kind, _, rest = part.partition(":")
        if kind == "law":
            pt, enc = (0, lin2ulaw) if rest == "ulaw" else (8, lin2alaw)
        elif kind == "tone":
            hz, ms = (int(x) for x in rest.split(":"))
            n = ms * 8
            audio([int(8000 * math.sin(2 * math.pi * hz * (phase + i) / 8000)) for i in range(n)])
            phase += n
        elif kind == "alaw":
            with open(rest, "rb") as f:
                coded(f.read())
        elif kind == "silence":
            audio([0] * (int(rest) * 8))
        elif kind == "keys":
            for key in rest:
                event = "0123456789*#ABCD".index(key.upper())
                start = ts
                for k in range(8):
                    duration = min((k + 1) * 160, 800)
                    end = 0x80 if k >= 5 else 0
                    body = struct.pack("!BBH", event, end | 10, duration)
                    marker = 0x80 if k == 0 else 0
                    packets.append((now, struct.pack("!BBHII", 0x80, marker | 101, seq & 0xFFFF, start, ssrc) + body))
                    seq += 1
                    if k < 5:
                        now += 20
                        ts += 160
                audio([0] * 480)
        else:
            sys.exit("unknown part " + part)

    with open(out, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for ms, rtp in packets:
            data = frame(rtp)
            f.write(struct.pack("<IIII", ms // 1000, (ms % 1000) * 1000, len(data), len(data)))
            f.write(data)


if __name__ == "__main__":
    main()
