#!/usr/bin/env python3
"""Independent reader of a snapshot image, with zlib only.

pst_walk.py SLOT_FILE RAW_FILE DUMP_FILE
Checks the compressed slot's framing and the raw image's, and that the raw
image's RAM at 0x100000 equals the bytes in DUMP_FILE. Exit 0 when all hold.
"""
import struct
import sys
import zlib

ORDER = [1, 2, 17, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14]
ALWAYS_RAW = {4, 5, 6, 12, 14, 17}
LEADING = {2: 2097152, 7: 288, 11: 4931, 13: 545}


def walk(path):
    data = open(path, "rb").read()
    assert data[:8] == bytes([0x42, 0x58, 0x53, 0x50, 6, 0, 0, 0]), "magic and version"
    assert data[16:36] == bytes.fromhex("C693CB33150000000A0000001100000000000000"), "identity and count"
    pos, sections = 36, []
    for _ in range(17):
        sid, flags, length, _ = struct.unpack_from("<4I", data, pos)
        pos += 16
        payload = data[pos:pos + length]
        assert len(payload) == length, "section %d truncated" % sid
        pos += length
        sections.append((sid, flags, payload))
    assert pos == len(data), "trailing bytes"
    return sections


def main():
    slot, raw, dump = sys.argv[1:4]
    sections = walk(slot)
    assert [s[0] for s in sections] == ORDER, "section order"
    for sid, flags, payload in sections:
        if sid in ALWAYS_RAW:
            assert flags == 0, "section %d must be raw" % sid
        if flags == 1:
            (want,) = struct.unpack_from("<I", payload)
            assert len(zlib.decompress(payload[4:])) == want, "section %d inflates to its length" % sid
            if sid in LEADING:
                assert want == LEADING[sid], "section %d length %d" % (sid, want)
    assert all(flags == 0 for _, flags, _ in walk(raw)), "raw image has no compressed section"
    ram = dict((sid, payload) for sid, _, payload in walk(raw))[2]
    expected = open(dump, "rb").read()
    assert ram[0x100000:0x100000 + len(expected)] == expected, "RAM equals the dump"
    print("ok")


if __name__ == "__main__":
    main()
