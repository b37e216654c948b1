#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus into tests/app/ply/corpus: tiny valid PLY
files of every layout the reader knows. Run it from anywhere."""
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
