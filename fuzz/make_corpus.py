#!/usr/bin/env python3
"""Builds the fuzzers' seed corpora at run time: build/fuzz/corpus/<target>/.

Sources: the conformance streams in ../shared/vectors when they are there (the seeds are made
without them too) and the project's samples/*.mp3 (whole
files, a first slice and a middle slice; no copy of the vectors is committed) and synthetic
streams made here: silent and random frames of
each layer with valid headers, both IDs, every mode, unprotected frames and protected ones with a
right or a wrong CRC, some with garbage between frames.

Each target's seed is its own input format: decode_fuzzer and scan_fuzzer take a few config bytes
before the stream; control_fuzzer takes a program (see control_fuzzer.cpp for the opcodes).
Seeds are rewritten under fixed names, so the units the fuzzer added stay in place.
"""

import argparse
import os
import random
import re
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

KBPS = {  # (ID, layer number) -> kbit/s by bitrate_index 0..14
    (1, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (0, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (0, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (0, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
HZ = {1: [44100, 48000, 32000], 0: [22050, 24000, 16000]}
JSBOUND = {1: [4, 8, 12, 16], 2: [4, 8, 12, 16], 3: [0, 4, 8, 16]}


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def tobytes(self, length):
        out = bytearray(length)
        for i, b in enumerate(self.bits[: 8 * length]):
            if b:
                out[i >> 3] |= 0x80 >> (i & 7)
        return out


def crc16(fields):
    """CRC-16 (0x8005, preset 0xFFFF, MSB first) over (value, width) fields."""
    reg = 0xFFFF
    for value, n in fields:
        for i in range(n - 1, -1, -1):
            top = (reg >> 15) & 1
            reg = (reg << 1) & 0xFFFF
            if ((value >> i) & 1) != top:
                reg ^= 0x8005
    return reg


class Header:
    def __init__(self, ID, layer, prot, bri, sfi, pad, mode, mext, priv=0, copyright=0, orig=0, emph=0):
        self.ID, self.layer, self.prot, self.bri, self.sfi, self.pad = ID, layer, prot, bri, sfi, pad
        self.mode, self.mext, self.priv, self.copyright, self.orig, self.emph = mode, mext, priv, copyright, orig, emph

    @property
    def nch(self):
        return 1 if self.mode == 3 else 2

    @property
    def bitrate(self):
        return 1000 * KBPS[(self.ID, self.layer)][self.bri]

    @property
    def fs(self):
        return HZ[self.ID][self.sfi]

    def length(self):
        if self.layer == 1:
            return (12 * self.bitrate // self.fs + self.pad) * 4
        if self.layer == 3 and self.ID == 0:
            return 72 * self.bitrate // self.fs + self.pad
        return 144 * self.bitrate // self.fs + self.pad

    def crc_fields(self):
        return [(self.bri, 4), (self.sfi, 2), (self.pad, 1), (self.priv, 1), (self.mode, 2), (self.mext, 2),
                (self.copyright, 1), (self.orig, 1), (self.emph, 2)]

    def write(self, bits):
        bits.put(0xFFF, 12)
        bits.put(self.ID, 1)
        bits.put(4 - self.layer, 2)
        bits.put(self.prot, 1)
        for value, n in self.crc_fields():
            bits.put(value, n)


def load_alloc_tables(source):
    """Per table: (sblimit, nbal[sb], {(sb, a): (steps, bits, group)}), read from the project's own
    generated copy of the standard's allocation tables (layer12/layer2_alloc_data.cpp)."""
    with open(source) as f:
        text = f.read()
    body = text[text.index("allocation_tables[5]") : text.index("alloc_sblimit")]
    cells = [tuple(int(v) for v in m) for m in re.findall(r"\{(\d+), (\d+), (\d+), (\d+)\}", body)]
    limits = [int(v) for v in re.search(r"alloc_sblimit\[5\] = \{([^}]*)\}", text).group(1).split(",")]
    if len(cells) != 5 * 32 * 16 or len(limits) != 5:
        sys.exit("make_corpus: cannot read the allocation tables in %s" % source)
    tables = []
    for index in range(5):
        nbal = [0] * 32
        entries = {}
        for sb in range(32):
            for a in range(16):
                steps, nbits, group, _ = cells[(index * 32 + sb) * 16 + a]
                if a == 0:
                    nbal[sb] = nbits
                elif steps:
                    entries[(sb, a)] = (steps, nbits, group)
        tables.append((limits[index], nbal, entries))
    return tables


def layer2_table(h):
    if h.ID == 0:
        return 4
    b = h.bitrate // 1000 // h.nch
    f = h.fs // 1000
    if f == 48 and (b > 55 or b == 0):
        return 0
    if 56 <= b <= 80:
        return 0
    if f != 48 and (b > 95 or b == 0):
        return 1
    if b > 48:
        return 3
    if f == 32:
        return 3
    return 2


def jsbound_of(h, sblimit):
    if h.mode == 1:
        return JSBOUND[h.layer][h.mext]
    return sblimit


def frame_layer1(h, rng, silent):
    length = h.length()
    budget = 8 * length - 32 - (16 if h.prot == 0 else 0)
    jsb = jsbound_of(h, 32)
    alloc = [[0] * 32 for _ in range(2)]
    order = []  # allocation fields in bitstream order: (sb, the channels sharing it)
    for sb in range(32):
        if sb < jsb:
            order += [(sb, [ch]) for ch in range(h.nch)]
        else:
            order.append((sb, list(range(h.nch))))

    def cost():
        total = 4 * len(order)
        for sb, chs in order:
            a = alloc[chs[0]][sb]
            if a:
                total += 6 * len(chs) + 12 * (a + 1)
        return total

    if not silent:
        for sb, chs in order:
            a = rng.randrange(0, 15) if rng.random() < 0.6 else 0
            for ch in chs:
                alloc[ch][sb] = a
        while cost() > budget:
            sb, chs = rng.choice(order)
            for ch in chs:
                alloc[ch][sb] = max(0, alloc[ch][sb] - 3)
    bits = Bits()
    h.write(bits)
    crc = crc16(h.crc_fields() + [(alloc[chs[0]][sb], 4) for sb, chs in order])
    if h.prot == 0:
        bits.put(crc, 16)
    for sb, chs in order:
        bits.put(alloc[chs[0]][sb], 4)
    for sb in range(32):
        for ch in range(h.nch):
            if alloc[ch][sb]:
                bits.put(rng.randrange(0, 63), 6)
    for _ in range(12):
        for sb, chs in order:
            a = alloc[chs[0]][sb]
            if a:
                bits.put(rng.getrandbits(a + 1), a + 1)
    return bits.tobytes(length), crc


def frame_layer2(h, rng, silent, tables):
    length = h.length()
    budget = 8 * length - 32 - (16 if h.prot == 0 else 0)
    index = layer2_table(h)
    sblimit, nbal, entries = tables[index]
    jsb = min(jsbound_of(h, sblimit), 32)
    order = []
    for sb in range(sblimit):
        if sb < jsb:
            order += [(sb, [ch]) for ch in range(h.nch)]
        else:
            order.append((sb, list(range(h.nch))))
    alloc = [[0] * 32 for _ in range(2)]
    scfsi = [[0] * 32 for _ in range(2)]

    def triplet_bits(sb, a):
        steps, nbits, group = entries[(sb, a)]
        return nbits if group == 1 else 3 * nbits

    def cost():
        total = sum(nbal[sb] for sb, _ in order)
        for sb, chs in order:
            a = alloc[chs[0]][sb]
            if a:
                for ch in chs:
                    total += 2 + 6 * {0: 3, 1: 2, 2: 1, 3: 2}[scfsi[ch][sb]]
                total += 12 * triplet_bits(sb, a)
        return total

    if not silent:
        for sb, chs in order:
            if nbal[sb] and rng.random() < 0.6:
                choices = [a for a in range(1, 1 << nbal[sb]) if (sb, a) in entries]
                a = rng.choice(choices)
                for ch in chs:
                    alloc[ch][sb] = a
                    scfsi[ch][sb] = rng.randrange(4)
        while cost() > budget:
            sb, chs = rng.choice(order)
            if alloc[chs[0]][sb]:
                a = alloc[chs[0]][sb] - 1
                while a > 0 and (sb, a) not in entries:
                    a -= 1
                for ch in chs:
                    alloc[ch][sb] = a
    bits = Bits()
    h.write(bits)
    crc_fields = h.crc_fields() + [(alloc[chs[0]][sb], nbal[sb]) for sb, chs in order]
    crc_fields += [(scfsi[ch][sb], 2) for sb in range(sblimit) for ch in range(h.nch) if alloc[ch][sb]]
    crc = crc16(crc_fields)
    if h.prot == 0:
        bits.put(crc, 16)
    for sb, chs in order:
        bits.put(alloc[chs[0]][sb], nbal[sb])
    for sb in range(sblimit):
        for ch in range(h.nch):
            if alloc[ch][sb]:
                bits.put(scfsi[ch][sb], 2)
    for sb in range(sblimit):
        for ch in range(h.nch):
            if alloc[ch][sb]:
                for _ in range({0: 3, 1: 2, 2: 1, 3: 2}[scfsi[ch][sb]]):
                    bits.put(rng.randrange(0, 63), 6)
    for _ in range(12):
        for sb, chs in order:
            a = alloc[chs[0]][sb]
            if a:
                steps, nbits, group = entries[(sb, a)]
                for _ in range(1 if group == 1 else 3):
                    bits.put(rng.getrandbits(nbits), nbits)
    return bits.tobytes(length), crc


def frame_layer3(h, rng, silent, main_data_begin):
    length = h.length()
    side_bytes = (17 if h.nch == 1 else 32) if h.ID == 1 else (9 if h.nch == 1 else 17)
    main_bits = 8 * (length - 4 - (2 if h.prot == 0 else 0) - side_bytes)
    granules = 2 if h.ID == 1 else 1
    fields = []  # side information as (value, width)
    if h.ID == 1:
        fields.append((main_data_begin, 9))
        fields.append((0, 5 if h.nch == 1 else 3))
        for ch in range(h.nch):
            for band in range(4):
                fields.append((0 if silent else rng.getrandbits(1), 1))
    else:
        fields.append((main_data_begin, 8))
        fields.append((0, 1 if h.nch == 1 else 2))
    share = max(0, (main_bits + 8 * main_data_begin) // (granules * h.nch))
    for gr in range(granules):
        for ch in range(h.nch):
            if silent:
                fields += [(0, 12), (0, 9), (0, 8), (0, 4 if h.ID == 1 else 9), (0, 1)]
                fields += [(0, 5), (0, 5), (0, 5), (0, 4), (0, 3)]
            else:
                fields += [(rng.randrange(0, min(4096, share + 1)), 12), (rng.randrange(0, 289), 9),
                           (rng.randrange(100, 256), 8), (rng.getrandbits(4 if h.ID == 1 else 9), 4 if h.ID == 1 else 9)]
                if rng.random() < 0.4:
                    fields += [(1, 1), (rng.randrange(1, 4), 2), (rng.getrandbits(1), 1), (rng.randrange(32), 5),
                               (rng.randrange(32), 5), (rng.getrandbits(3), 3), (rng.getrandbits(3), 3),
                               (rng.getrandbits(3), 3)]
                else:
                    fields += [(0, 1), (rng.randrange(32), 5), (rng.randrange(32), 5), (rng.randrange(32), 5),
                               (rng.getrandbits(4), 4), (rng.getrandbits(3), 3)]
            flags = 3 if h.ID == 1 else 2  # preflag (ID 1 only), scalefac_scale, count1table_select
            fields += [(0 if silent else rng.getrandbits(1), 1) for _ in range(flags)]
    crc = crc16(h.crc_fields() + fields)
    bits = Bits()
    h.write(bits)
    if h.prot == 0:
        bits.put(crc, 16)
    for value, n in fields:
        bits.put(value, n)
    if not silent:
        for _ in range(main_bits):
            bits.put(rng.getrandbits(1), 1)
    return bits.tobytes(length), crc


def synthetic_stream(rng, tables, layer, ID, mode, silent, protection, frames=5, garbage=False):
    """protection: 'none', 'good' or 'bad' (every other protected frame carries a wrong CRC)."""
    out = bytearray()
    bri = rng.randrange(1, 15)
    sfi = rng.randrange(3)
    reservoir = 0
    for k in range(frames):
        h = Header(ID, layer, 1 if protection == "none" else 0, bri, sfi, rng.getrandbits(1), mode,
                   rng.randrange(4) if mode == 1 else 0, priv=rng.getrandbits(1), orig=rng.getrandbits(1),
                   emph=rng.choice([0, 1, 3]))
        if layer == 1:
            frame, crc = frame_layer1(h, rng, silent)
        elif layer == 2:
            frame, crc = frame_layer2(h, rng, silent, tables)
        else:
            mdb = 0 if silent or k == 0 else rng.randrange(0, min(reservoir, 255 if ID == 0 else 511) + 1)
            frame, crc = frame_layer3(h, rng, silent, mdb)
            reservoir = min(4096, reservoir + len(frame) - 40)
        if protection == "bad" and k % 2 == 1:
            frame[4] ^= 0x5A
        out += frame
        if garbage and k % 2 == 0:
            out += bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 40)))
    return bytes(out)


def synthetic_streams(tables):
    rng = random.Random(11172)
    streams = {}
    for layer in (1, 2, 3):
        for ID in (0, 1):
            for mode in range(4):
                for silent in (True, False):
                    for protection in ("none", "good", "bad"):
                        name = "syn-l%d-id%d-m%d-%s-%s" % (layer, ID, mode, "silent" if silent else "random", protection)
                        streams[name] = synthetic_stream(rng, tables, layer, ID, mode, silent, protection,
                                                         garbage=(not silent and protection == "none"))
    # Streams that change layer, ID and rate from frame to frame.
    for k in range(6):
        out = bytearray()
        for _ in range(6):
            out += synthetic_stream(rng, tables, rng.randrange(1, 4), rng.getrandbits(1), rng.randrange(4),
                                    rng.random() < 0.3, rng.choice(["none", "good"]), frames=1)
        streams["syn-mixed-%d" % k] = bytes(out)
    return streams


def stream_pieces(directory, suffix, prefix):
    """Whole files, a first slice and a middle slice of every *suffix file in the directory."""
    pieces = {}
    if not os.path.isdir(directory):
        print("make_corpus: no %s streams in %s" % (suffix, directory), file=sys.stderr)
        return pieces
    for name in sorted(os.listdir(directory)):
        if not name.endswith(suffix):
            continue
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        base = prefix + name[: -len(suffix)]
        pieces["%s-whole" % base] = data
        pieces["%s-first" % base] = data[:4096]
        middle = len(data) // 2
        pieces["%s-middle" % base] = data[middle : middle + 4096]
    return pieces


# Decode target: config bytes (see decode_fuzzer.cpp), then the stream.
DECODE_CONFIGS = [
    bytes([0x00, 0, 0, 0x00, 20, 0, 1, 0]),           # whole pushes, 4608-byte buffer
    bytes([0x21, 0xA1, 0x01, 0x00, 12, 0, 2, 0]),     # 418-byte pushes, 1152-byte buffer, counting allocator
    bytes([0x1E, 0x00, 0x10, 0x0E, 0x00, 0x20, 3, 0]),  # random pushes, random buffers, null and empty calls
    bytes([0x43, 0, 0, 0x03, 0, 0, 4, 0]),            # small pushes, buffer sizes from the table
]

# Scan target: config bytes (see scan_fuzzer.cpp), then the stream.
SCAN_CONFIGS = [bytes([0x00, 0, 0, 1]), bytes([0x2E, 0x00, 0x04, 2]), bytes([0x43, 0, 0, 3])]

CTRL_SCAN = 0x10FFF

OP = {name: i for i, name in enumerate([
    "INIT_STATS", "INIT_NULL_STATS", "INIT_BAD", "SET_OUTPUT", "SET_OUTPUT_BAD", "GET_FLAGS", "GET_FORMAT",
    "PUT_USER_DATA", "GET_USER_DATA", "TAKE_FLAGS", "SCAN_MODE", "UNKNOWN_CODE", "FEED", "FEED_ALL",
    "FEED_NULL", "FEED_EMPTY", "NOOP", "RESIZE_BUFFER", "RECREATE", "NULL_HANDLE", "API_EXT", "FAIL_LATER"])}


def program(setup, fail_at, ops):
    out = bytearray([setup, fail_at])
    for op in ops:
        name, *args = op
        out.append(OP[name])
        if name in ("FEED", "FEED_ALL"):
            data, garbage = args[0], (args[1] if len(args) > 1 else 0)
            data = data[:65535]
            out += struct.pack("<HB", len(data), garbage) + data
        elif name == "PUT_USER_DATA":
            out += struct.pack("<HB", args[0], args[1])
        elif name in ("FEED_NULL",):
            out += struct.pack("<H", args[0])
        elif name == "RESIZE_BUFFER":
            out += struct.pack("<BH", args[0], args[1])
        elif name in ("UNKNOWN_CODE",):
            out += struct.pack("<IB", args[0], args[1])
        elif name == "NULL_HANDLE":
            out += struct.pack("<I", args[0])
        else:
            out += bytes(args)
    return bytes(out)


def control_programs(stream, k):
    a, b = stream[:3000], stream[3000:6000]
    yield program(1, 0, [("INIT_STATS", 0), ("SET_OUTPUT", 0), ("PUT_USER_DATA", 10, 1), ("GET_USER_DATA", 0),
                         ("FEED_ALL", a), ("GET_FLAGS",), ("GET_USER_DATA", 0), ("GET_USER_DATA", 0),
                         ("GET_FORMAT", 0), ("TAKE_FLAGS",), ("TAKE_FLAGS",), ("SCAN_MODE",), ("FEED_ALL", b),
                         ("GET_FORMAT", 0), ("SET_OUTPUT", 1), ("FEED", b, 1), ("RECREATE",)])
    yield program(2, 0, [("INIT_STATS", 1), ("SET_OUTPUT", 1), ("RESIZE_BUFFER", 1, 333), ("FEED", a),
                         ("FEED_NULL", 100), ("FEED_EMPTY",), ("PUT_USER_DATA", 0, 2), ("PUT_USER_DATA", 700, 3),
                         ("FEED", b), ("GET_USER_DATA", 0), ("INIT_BAD", 71), ("INIT_NULL_STATS",),
                         ("SET_OUTPUT_BAD", 15), ("SET_OUTPUT_BAD", 0), ("UNKNOWN_CODE", 0x10002, 16),
                         ("NULL_HANDLE", CTRL_SCAN), ("API_EXT", 3, 4, 0), ("API_EXT", 3, 5, 0), ("NOOP",)])
    yield program(1 | 8 * (k & 1), 2 + k % 3, [("PUT_USER_DATA", 64, 9), ("SET_OUTPUT", 0), ("FEED_ALL", a),
                                               ("GET_USER_DATA", 0), ("FAIL_LATER", 0), ("PUT_USER_DATA", 5000, 4),
                                               ("PUT_USER_DATA", 100, 5), ("RECREATE",), ("INIT_STATS", 0),
                                               ("SET_OUTPUT", 0), ("FEED_ALL", b, 1)])
    yield program(3 + k % 2, 1, [("INIT_STATS", 0), ("SCAN_MODE",), ("FEED_ALL", a), ("GET_FORMAT", 0),
                                 ("SET_OUTPUT", 0), ("FEED_ALL", b), ("SCAN_MODE",), ("FEED", a)])


# Tags target: a whole file. Tags as real files carry them, valid and broken, around a few frames,
# and Xing/Info frames with the encoder-delay record at both places encoders put it.
def syncsafe(v):
    return bytes([(v >> 21) & 0x7F, (v >> 14) & 0x7F, (v >> 7) & 0x7F, v & 0x7F])


def id3v2(body, footer):
    flags = 0x10 if footer else 0
    out = b"ID3" + bytes([4 if footer else 3, 0, flags]) + syncsafe(len(body)) + body
    if footer:
        out += b"3DI" + bytes([4, 0, flags]) + syncsafe(len(body))
    return out


def ape_block(size, flags):
    return b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, flags) + bytes(8)


def ape(header):
    item = struct.pack("<II", 5, 0) + b"Title\0Hello"
    size = len(item) + 32
    return (ape_block(size, 0xA0000000) if header else b"") + item + ape_block(size, 0x80000000 if header else 0)


def lyrics3():
    content = b"LYRICSBEGIN" + b"IND00002" + b"10" + b"LYR00011" + b"[00:01]hey!"
    return content + b"%06d" % len(content) + b"LYRICS200"


def id3v1():
    return b"TAG" + b"A title" + bytes(118)


def crc16_reflected(data):
    c = 0
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


def info_frame(ID, mode, prot, counted_crc, frames, delay, padding):
    """A silent Layer III frame carrying an Info tag and the encoder-delay record; with a CRC word
    the tag goes after it (counted_crc) or where it would be without one, as some encoders do."""
    h = Header(ID, 3, prot, 9, 0, 0, mode, 0)
    frame = bytearray(h.length())
    bits = Bits()
    h.write(bits)
    frame[:4] = bits.tobytes(4)
    side = (17 if mode == 3 else 32) if ID == 1 else (9 if mode == 3 else 17)
    at = 4 + side + (2 if prot == 0 and counted_crc else 0)
    tag = b"Info" + struct.pack(">II", 0x0F, frames) + bytes(4) + bytes(100) + bytes(4)
    ext = b"LAME3.100" + bytes(12) + bytes([delay >> 4, (delay & 15) << 4 | padding >> 8, padding & 0xFF]) + bytes(10)
    frame[at : at + len(tag)] = tag
    at += len(tag)
    frame[at : at + len(ext)] = ext
    at += len(ext)
    frame[at : at + 2] = struct.pack(">H", crc16_reflected(frame[:at]))
    return bytes(frame)


def tag_files(streams):
    audio = streams["syn-l3-id1-m1-silent-none"] + streams["syn-l3-id1-m1-random-none"]
    files = {}
    lead = {"none": b"", "id3": id3v2(bytes(40), False), "id3footer": id3v2(bytes(40), True),
            "id3-false-footer": b"ID3\x04\x00\x10" + syncsafe(20) + bytes(20)}
    trail = {"none": b"", "id3v1": id3v1(), "ape": ape(True), "ape-noheader": ape(False), "lyrics": lyrics3() + id3v1(),
             "id3footer": id3v2(bytes(30), True), "all": id3v2(bytes(30), True) + ape(True) + lyrics3() + id3v1(),
             "lyrics-huge": b"999999LYRICS200", "lyrics-nobegin": bytes(50) + b"000030LYRICS200",
             "ape-huge": ape_block(0xFFFFFFF0, 0), "ape-top": ape_block(0x80000000, 0),
             "ape-header-huge": ape_block(0x7FFFFFFF, 0x80000000), "ape-longer": ape_block(len(audio) + 1000, 0),
             "ape-no-header": bytes(40) + ape_block(64, 0x80000000), "id3footer-huge": b"3DI\x04\x00\x10" + syncsafe(0x0FFFFFFF),
             "id3footer-alone": bytes(40) + b"3DI\x04\x00\x10" + syncsafe(30)}
    for ln, lb in lead.items():
        for tn, tb in trail.items():
            if ln == "none" or tn in ("none", "all", "ape-huge", "id3footer-huge"):
                files["tags-%s-%s" % (ln, tn)] = lb + audio + tb
    for ID, mode in ((1, 1), (1, 3), (0, 1), (0, 3)):
        for prot, counted in ((1, True), (0, True), (0, False)):
            name = "info-id%d-m%d-%s" % (ID, mode, "nocrc" if prot else "crc" if counted else "crc-uncounted")
            files[name] = info_frame(ID, mode, prot, counted, 10, 576, 1000) + audio[:2000]
    return files


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "fuzz", "corpus"))
    ap.add_argument("--shared", default=os.path.join(ROOT, "..", "shared"))
    args = ap.parse_args()

    tables = load_alloc_tables(os.path.join(ROOT, "layer12", "layer2_alloc_data.cpp"))
    streams = synthetic_streams(tables)
    streams.update(stream_pieces(os.path.join(args.shared, "vectors"), ".bit", "vec-"))
    streams.update(stream_pieces(os.path.join(ROOT, "samples"), ".mp3", "sample-"))

    counts = {"decode": 0, "scan": 0, "control": 0, "tags": 0}
    for name, data in sorted(tag_files(streams).items()):
        write(os.path.join(args.out, "tags"), "seed-" + name, data)
        counts["tags"] += 1
    for k, (name, data) in enumerate(sorted(streams.items())):
        short = not name.endswith("-whole")
        configs = DECODE_CONFIGS if short else DECODE_CONFIGS[:2]
        for j, config in enumerate(configs):
            write(os.path.join(args.out, "decode"), "seed-%s-%d" % (name, j), config + data)
            counts["decode"] += 1
        for j, config in enumerate(SCAN_CONFIGS if short else SCAN_CONFIGS[:1]):
            write(os.path.join(args.out, "scan"), "seed-%s-%d" % (name, j), config + data)
            counts["scan"] += 1
        if short or k % 2 == 0:
            for j, prog in enumerate(control_programs(data, k)):
                write(os.path.join(args.out, "control"), "seed-%s-%d" % (name, j), prog)
                counts["control"] += 1
    for target, n in counts.items():
        print("make_corpus: %d seeds for %s in %s" % (n, target, os.path.join(args.out, target)))


if __name__ == "__main__":
    main()
