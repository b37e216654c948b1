#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus into tests/app/ply/corpus: tiny valid PLY
files of every layout the reader knows, and of each case it reads with a
warning. Run it from anywhere."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "ply", "corpus")
points = [(1.5, -2.0, 3.0, 0.0, 0.0, 1.0), (0.25, 1e-3, -7.0, 0.6, 0.8, 0.0), (0.0, 0.0, 0.0, 0.0, 0.0, 2.0)]


def header(fmt, count, properties, extra=""):
    lines = ["ply", f"format {fmt} 1.0", "comment seed", f"element vertex {count}"]
    lines += [f"property {p}" for p in properties]
    return ("\n".join(lines) + "\n" + extra + "end_header\n").encode()


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


xyzn = ["float x", "float y", "float z", "float nx", "float ny", "float nz"]
write("ascii.ply", header("ascii", 3, xyzn) + "".join(" ".join(repr(v) for v in p) + "\n" for p in points).encode())
write("binary-le.ply", header("binary_little_endian", 3, xyzn) + b"".join(struct.pack("<6f", *p) for p in points))
write("binary-be.ply", header("binary_big_endian", 3, xyzn) + b"".join(struct.pack(">6f", *p) for p in points))
write("double.ply", header("binary_little_endian", 3, [t.replace("float", "double") for t in xyzn])
      + b"".join(struct.pack("<6d", *p) for p in points))
faces = "element face 2\nproperty list uchar int vertex_indices\n"
write("faces.ply", header("binary_little_endian", 3, xyzn[:3], faces)
      + b"".join(struct.pack("<3f", *p[:3]) for p in points)
      + struct.pack("<B3i", 3, 0, 1, 2) + struct.pack("<B", 0))
write("faces-ascii.ply", header("ascii", 3, xyzn[:3], faces)
      + b"0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n0\n")
axes = ["float ux", "float uy", "float uz", "float vx", "float vy", "float vz"]
write("ours.ply", b"ply\nformat binary_little_endian 1.0\ncomment object Plane\ncomment genesor plane x-points=3 y-points=1\n"
      + header("binary_little_endian", 3, xyzn + axes)[len(b"ply\nformat binary_little_endian 1.0\ncomment seed\n"):]
      + b"".join(struct.pack("<12f", *p, 1, 0, 0, 0, 1, 0) for p in points))
mixed = ["uchar red", "double x", "char c", "short s", "float y", "ushort us", "int i", "uint ui",
         "list ushort uchar l", "float z", "float nz", "float nx", "float ny"]
write("extra-properties.ply", b"ply\nformat binary_big_endian 1.0\nelement camera 1\nproperty float fx\n"
      + header("binary_big_endian", 2, mixed)[len(b"ply\nformat binary_big_endian 1.0\n"):]
      + struct.pack(">f", 1.0)
      + struct.pack(">BdbhfHiIHBBffff", 255, 1.5, -1, -2, -2.0, 3, -4, 5, 2, 9, 9, 3.0, 1.0, 0.0, 0.0)
      + struct.pack(">BdbhfHiIHffff", 0, 0.25, 0, 0, 1e-3, 0, 0, 0, 0, -7.0, 0.0, 0.6, 0.8))

# Files of other tools that read with a warning, or that read only since the
# reader learnt them.
xyz = xyzn[:3]
write("blanks-after-ply.ply", b"ply \t" + header("ascii", 1, xyzn)[3:] + b"1 2 3 0 0 1\n")
write("cr-ascii.ply", (header("ascii", 2, xyz) + b"1 2 3\n4 5 6\n").replace(b"\n", b"\r"))
write("cr-binary.ply", header("binary_little_endian", 1, xyz).replace(b"\n", b"\r")
      + struct.pack("<I2f", 0x3f80000a, 2.0, 3.0))  # the body starts with a '\n' byte
write("integers-le.ply", header("binary_little_endian", 2, ["char x", "uchar y", "short z", "ushort nx", "int ny", "uint nz"])
      + struct.pack("<bBhHiI", -128, 255, -32768, 65535, -2**31, 0) + struct.pack("<bBhHiI", 1, 0, 7, 0, 2**24 + 1, 2**32 - 1))
write("integers-be.ply", header("binary_big_endian", 1, ["int8 x", "uint8 y", "int16 z", "uint16 nx", "int32 ny", "uint32 nz"])
      + struct.pack(">bBhHiI", -1, 2, -3, 0, 0, 1))
write("integers-ascii.ply", header("ascii", 2, ["int x", "uint8 y", "short z"]) + b"-5 +255 -32768\n16777217 0 0\n")
write("doubles-rounded.ply", header("binary_little_endian", 2, [t.replace("float", "double") for t in xyzn])
      + struct.pack("<6d", 4194304.125, 5e6, 0.1, 0.6, 0.8, 0) + struct.pack("<6d", -0.0, 0.25, 1e300, 0, 0, -1))
write("spare-bytes.ply", header("binary_little_endian", 1, xyzn) + struct.pack("<6f", *points[0]) + b"\n\0\0")
write("spare-rows.ply", header("ascii", 1, xyz) + b"1 2 3\n4 5\n\n6\n")
write("partial-normals.ply", header("ascii", 1, ["float x", "float nx", "float y", "float ny", "float z"]) + b"1 0.5 2 0.5 3\n")
write("colours.ply", header("ascii", 1, xyz + ["uchar red", "uchar green", "uchar blue"], faces) + b"1 2 3 255 128 0\n3 0 0 0\n0\n")
write("least-ascii.ply", header("ascii", 2, xyz) + b"1 2 3\n4 5 6")
