#!/usr/bin/env python3
"""Copies a thumbnail box stream with the picture size in its hvcC sequence parameter set
replaced: make_sps_size.py IN.hevcbox OUT.hevcbox WIDTH HEIGHT. The slice data stays as it is,
so the stream claims a picture its bytes were never coded for (H.265 7.3.2.2)."""
import struct
import sys


def unescape(data):
    out, zeros = bytearray(), 0
    for b in data:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(data):
    out, zeros = bytearray(), 0
    for b in data:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


class Bits:
    def __init__(self, data=b""):
        self.bits = [(b >> (7 - i)) & 1 for b in data for i in range(8)]
        self.pos = 0

    def read(self, n):
        v = 0
        for _ in range(n):
            v = v << 1 | self.bits[self.pos]
            self.pos += 1
        return v

    def read_ue(self):
        zeros = 0
        while self.read(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.read(zeros)

    def write(self, n, v):
        self.bits += [(v >> i) & 1 for i in range(n - 1, -1, -1)]

    def write_ue(self, v):
        v += 1
        self.write(v.bit_length() - 1, 0)
        self.write(v.bit_length(), v)

    def to_bytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def resized_sps(nal, width, height):
    src, out = Bits(unescape(nal[2:])), Bits()
    out.write(4, src.read(4))  # sps_video_parameter_set_id
    sub_layers = src.read(3)
    if sub_layers:
        raise ValueError("only streams of one sub-layer")
    out.write(3, sub_layers)
    out.write(1, src.read(1))  # temporal id nesting
    out.write(96, src.read(96))  # general profile (88 bits) and level (8 bits)
    out.write_ue(src.read_ue())  # sps_seq_parameter_set_id
    chroma = src.read_ue()
    out.write_ue(chroma)
    if chroma == 3:
        out.write(1, src.read(1))
    src.read_ue(), src.read_ue()
    out.write_ue(width)
    out.write_ue(height)
    out.bits += src.bits[src.pos:]  # the rest, trailing bits included
    # The copied trailing bits end on a byte boundary only if the size codes kept their length.
    while len(out.bits) % 8:
        out.bits.pop() if out.bits[-1] == 0 else out.bits.append(0)
    return nal[:2] + escape(out.to_bytes())


def main(src, dst, width, height):
    data, pos, out = open(src, "rb").read(), 0, bytearray()
    while pos + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, pos)
        box = data[pos:pos + size]
        pos += size
        if kind == b"hvcC":
            payload, cursor = box[8:], 23
            rebuilt = bytearray(payload[:23])
            for _ in range(payload[22]):
                units = struct.unpack_from(">H", payload, cursor + 1)[0]
                rebuilt += payload[cursor:cursor + 3]
                cursor += 3
                for _ in range(units):
                    length = struct.unpack_from(">H", payload, cursor)[0]
                    nal = payload[cursor + 2:cursor + 2 + length]
                    cursor += 2 + length
                    if (nal[0] >> 1) & 0x3F == 33:
                        nal = resized_sps(nal, width, height)
                    rebuilt += struct.pack(">H", len(nal)) + nal
            box = struct.pack(">I4s", len(rebuilt) + 8, b"hvcC") + rebuilt
        out += box
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
