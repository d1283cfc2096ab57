#!/usr/bin/env python3
"""A second tool for dBASE III files, written from the file layout with
Python's struct: the tests compare what hvtel reads and writes with it.

  dbf_tool.py write FILE SPEC   writes FILE from SPEC (JSON: fields, records,
                                date [y, m, d], and "eof": false to leave out
                                the end-of-file byte)
  dbf_tool.py dump FILE         prints the header and records as JSON
"""
import json
import struct
import sys


def write(path, spec):
    fields = spec["fields"]  # [name, type, length]
    records = spec["records"]  # [[deletion flag, value, ...]] values as GBK text
    y, m, d = spec.get("date", [2024, 1, 2])
    header_len = 32 + 32 * len(fields) + 1
    record_len = 1 + sum(f[2] for f in fields)
    out = struct.pack("<B3BIHH20x", spec.get("version", 3), y - 1900, m, d, len(records), header_len, record_len)
    for name, kind, length in fields:
        out += struct.pack("<11sc4xB15x", name.encode("ascii"), kind.encode("ascii"), length)
    out += b"\r"
    for rec in records:
        out += rec[0].encode("ascii")
        for (name, kind, length), value in zip(fields, rec[1:]):
            raw = value.encode("gbk")[:length]
            out += raw.rjust(length) if kind == "N" else raw.ljust(length, b" ")
    if spec.get("eof", True):
        out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def dump(path):
    data = open(path, "rb").read()
    version, y, m, d, count, header_len, record_len = struct.unpack_from("<B3BIHH", data, 0)
    fields = []
    pos = 32
    while pos < header_len - 1 and data[pos] != 0x0D:
        name, kind, length = struct.unpack_from("<11sc4xB", data, pos)
        fields.append([name.split(b"\0")[0].decode("ascii"), kind.decode("ascii"), length])
        pos += 32
    records = []
    for i in range(count):
        at = header_len + i * record_len
        raw = data[at:at + record_len]
        rec = [raw[0:1].decode("latin-1")]
        off = 1
        for _, _, length in fields:
            rec.append(raw[off:off + length].decode("gbk"))
            off += length
        records.append(rec)
    end = header_len + count * record_len
    print(json.dumps({"version": version, "date": [1900 + y, m, d], "count": count, "fields": fields,
                      "records": records, "tail": data[end:].hex()}, ensure_ascii=False))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], json.loads(sys.argv[3]))
    else:
        dump(sys.argv[2])
