#!/usr/bin/env python3
"""Writes a small textured model for the demonstration's --model option: a brick hut with a red roof, as glTF.

The model is a glTF 2.0 text file with its buffer inline (base64) and its brick texture as a PNG beside it, so it
shows the common-format reader, external textures and two materials. Y points up and one unit is a metre, as glTF
has it; the hut stands on y = 0. Running the script again gives the same bytes:

    scripts/make-model.py assets/hut.gltf
"""
import base64
import json
import os
import struct
import sys

from png_rgba import png

TEXTURE_SIZE = 256
BRICK_W, BRICK_H, MORTAR = 64, 32, 4


def bricks():
    """Running-bond bricks: each course shifted by half a brick, each brick a shade of its own."""
    pixels = bytearray()
    for y in range(TEXTURE_SIZE):
        course = y // BRICK_H
        shift = (BRICK_W // 2) * (course % 2)
        pixels.append(0)  # PNG filter: none
        for x in range(TEXTURE_SIZE):
            column = (x + shift) // BRICK_W
            mortar = y % BRICK_H < MORTAR or (x + shift) % BRICK_W < MORTAR
            if mortar:
                r, g, b = 200, 196, 186
            else:
                tone = 0.8 + 0.4 * (((column * 7 + course * 13) % 11) / 10.0)
                grain = 0.92 + 0.08 * (((x * 31 + y * 17) % 7) / 6.0)
                r, g, b = (min(255, int(c * tone * grain)) for c in (168, 74, 52))
            pixels += bytes((r, g, b, 255))
    return bytes(pixels)


def box(x0, y0, z0, x1, y1, z1, repeat):
    """A box with its own four corners per face (flat normals, texture repeated over each face)."""
    faces = [
        ((1, 0, 0), [(x1, y0, z1), (x1, y0, z0), (x1, y1, z0), (x1, y1, z1)]),
        ((-1, 0, 0), [(x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (x0, y1, z0)]),
        ((0, 0, 1), [(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]),
        ((0, 0, -1), [(x1, y0, z0), (x0, y0, z0), (x0, y1, z0), (x1, y1, z0)]),
        ((0, 1, 0), [(x0, y1, z1), (x1, y1, z1), (x1, y1, z0), (x0, y1, z0)]),
        ((0, -1, 0), [(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)]),
    ]
    return quads(faces, repeat)


def quads(faces, repeat):
    positions, normals, uvs, indices = [], [], [], []
    for normal, corners in faces:
        base = len(positions)
        positions += corners
        normals += [normal] * 4
        uvs += [(0, repeat), (repeat, repeat), (repeat, 0), (0, 0)]
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return positions, normals, uvs, indices


def roof(half, y0, y1, overhang):
    """A four-sided pyramid over the walls, each side a flat triangle."""
    h = half + overhang
    apex = (0.0, y1, 0.0)
    rim = [(h, y0, h), (h, y0, -h), (-h, y0, -h), (-h, y0, h)]
    positions, normals, uvs, indices = [], [], [], []
    for i in range(4):
        a, b = rim[i], rim[(i + 1) % 4]
        # Counter-clockwise seen from outside: a, b, apex has its normal pointing away from the centre.
        u = [b[k] - a[k] for k in range(3)]
        v = [apex[k] - a[k] for k in range(3)]
        n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
        length = sum(c * c for c in n) ** 0.5
        n = tuple(c / length for c in n)
        if n[0] * (a[0] + b[0]) + n[2] * (a[2] + b[2]) < 0:
            a, b = b, a
            n = tuple(-c for c in n)
        base = len(positions)
        positions += [a, b, apex]
        normals += [n] * 3
        uvs += [(0, 1), (1, 1), (0.5, 0)]
        indices += [base, base + 1, base + 2]
    return positions, normals, uvs, indices


def main():
    if len(sys.argv) != 2 or not sys.argv[1].endswith(".gltf"):
        sys.exit("usage: make-model.py OUT.gltf")
    out = sys.argv[1]
    texture_name = os.path.splitext(os.path.basename(out))[0] + "_bricks.png"

    parts = [("Walls", box(-1.5, 0, -1.5, 1.5, 2.2, 1.5, 2), 0), ("Roof", roof(1.5, 2.2, 3.6, 0.3), 1)]
    blob = bytearray()
    views, accessors, meshes, nodes = [], [], [], []

    def add_view(data, target):
        while len(blob) % 4:
            blob.append(0)
        views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(data), "target": target})
        blob.extend(data)
        return len(views) - 1

    def add_floats(values, kind):
        flat = [c for v in values for c in v]
        view = add_view(struct.pack("<%df" % len(flat), *flat), 34962)
        accessor = {"bufferView": view, "componentType": 5126, "count": len(values), "type": kind}
        if kind == "VEC3":
            accessor["min"] = [min(v[k] for v in values) for k in range(3)]
            accessor["max"] = [max(v[k] for v in values) for k in range(3)]
        accessors.append(accessor)
        return len(accessors) - 1

    for name, (positions, normals, uvs, indices), material in parts:
        attributes = {
            "POSITION": add_floats(positions, "VEC3"),
            "NORMAL": add_floats(normals, "VEC3"),
            "TEXCOORD_0": add_floats(uvs, "VEC2"),
        }
        view = add_view(struct.pack("<%dH" % len(indices), *indices), 34963)
        accessors.append({"bufferView": view, "componentType": 5123, "count": len(indices), "type": "SCALAR"})
        meshes.append({"name": name, "primitives": [{"attributes": attributes, "indices": len(accessors) - 1,
                                                     "material": material}]})
        nodes.append({"name": name, "mesh": len(meshes) - 1})

    document = {
        "asset": {"version": "2.0", "generator": "make-model.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"name": "Hut", "children": [1, 2]}] + nodes,
        "meshes": meshes,
        "materials": [
            {"name": "Bricks", "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "metallicFactor": 0.0,
                                                         "roughnessFactor": 0.9}},
            {"name": "RoofTiles", "pbrMetallicRoughness": {"baseColorFactor": [0.55, 0.12, 0.08, 1.0],
                                                            "metallicFactor": 0.0, "roughnessFactor": 0.7}},
        ],
        "textures": [{"source": 0}],
        "images": [{"uri": texture_name}],
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(blob),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(blob)).decode()}],
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=1)
        f.write("\n")
    with open(os.path.join(os.path.dirname(out) or ".", texture_name), "wb") as f:
        f.write(png(TEXTURE_SIZE, TEXTURE_SIZE, bricks()))


if __name__ == "__main__":
    main()
