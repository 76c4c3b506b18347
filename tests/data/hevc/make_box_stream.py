#!/usr/bin/env python3
"""Turns a one-picture HEVC .mp4 written by ffmpeg into a thumbnail box stream:
CISZ, hvcC, [colr], pixi, IMGD. See README.md for the layout."""
import struct
import sys


def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, pos)
        if size < 8 or pos + size > end:
            raise ValueError("bad box at %d" % pos)
        yield kind.decode("ascii"), pos, size
        pos += size


def child(data, parent_start, parent_size, path, header=8):
    start, end = parent_start + header, parent_start + parent_size
    for kind, pos, size in boxes(data, start, end):
        if kind == path[0]:
            if len(path) == 1:
                return pos, size
            return child(data, pos, size, path[1:], header_for(kind))
    raise ValueError("no %s" % path[0])


def header_for(kind):
    # bytes from box start to its first child box
    return {"stsd": 16, "hvc1": 8 + 78, "hev1": 8 + 78}.get(kind, 8)


def main(mp4_path, out_path, with_colr, bits):
    data = open(mp4_path, "rb").read()
    moov = next((p, s) for k, p, s in boxes(data, 0, len(data)) if k == "moov")
    stbl = child(data, moov[0], moov[1], ["trak", "mdia", "minf", "stbl"])
    entry = child(data, stbl[0], stbl[1], ["stsd", "hvc1"])
    hvcc_pos, hvcc_size = child(data, entry[0], entry[1], ["hvcC"], header_for("hvc1"))
    hvcc = data[hvcc_pos:hvcc_pos + hvcc_size]
    width, height = struct.unpack_from(">HH", data, entry[0] + 8 + 24)
    stsz_pos, _ = child(data, stbl[0], stbl[1], ["stsz"])
    sample_size, count = struct.unpack_from(">II", data, stsz_pos + 12)
    if sample_size == 0:
        sample_size = struct.unpack_from(">I", data, stsz_pos + 20)[0]
    stco_pos, _ = child(data, stbl[0], stbl[1], ["stco"])
    offset = struct.unpack_from(">I", data, stco_pos + 16)[0]
    sample = data[offset:offset + sample_size]

    out = bytearray()
    out += struct.pack(">I4sIII", 20, b"CISZ", 0, width, height)
    out += hvcc
    if with_colr:
        colr_pos, colr_size = child(data, entry[0], entry[1], ["colr"], header_for("hvc1"))
        out += data[colr_pos:colr_pos + colr_size]
    out += struct.pack(">I4sIBBBB", 16, b"pixi", 0, 3, bits, bits, bits)
    out += struct.pack(">I4sI", 12 + len(sample), b"IMGD", len(sample)) + sample
    open(out_path, "wb").write(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3] == "colr", int(sys.argv[4]))
