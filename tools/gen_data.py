#!/usr/bin/python3
"""Writes vantorel's shipped data directory: ground plane, table, tray, toy brick, arm and tools.

Every model file in data/ (URDF, OBJ, PNG) comes from this script; the files are committed so
that a run needs no generation step. Run it again after changing a model:

    /usr/bin/python3 tools/gen_data.py            # rewrite data/
    /usr/bin/python3 tools/gen_data.py --check    # compare data/ with a fresh generation
    /usr/bin/python3 tools/gen_data.py --out DIR  # write the tree into DIR instead

Only the standard library is used. The output is byte-for-byte reproducible.

Frame rules that the models follow, because of how the engine reads a URDF:
- A body's base pose is the root link's centre-of-mass frame, so every root link keeps its
  inertial origin at the link origin: loading at a pose and resetting to it then agree.
- The tool pose that the robot reports is the centre of mass of the model's last link in the
  engine's depth-first order. The arm's last link (the flange) has its centre of mass on the
  flange face; each tool ends in a massless-looking "tcp" link whose frame is the working point.
- Inertia tensors are recomputed by the engine from the collision shapes; the values written
  here are the same box formula on the collision bounds, for readers and other tools.
"""

import argparse
import filecmp
import math
import os
import struct
import sys
import tempfile
import zlib

PI = math.pi

# ---------------------------------------------------------------------------------------------
# Number text


def num(x):
    """Compact text for a URDF attribute: multiples of pi/2 at full precision, else 9 decimals."""
    if isinstance(x, int):
        return str(x)
    k = round(x / (PI / 2))
    if k != 0 and abs(x - k * (PI / 2)) < 1e-12:
        return repr(k * (PI / 2))
    s = repr(round(x, 9))
    if s.endswith(".0"):
        s = s[:-2]
    return "0" if s == "-0" else s


def vec(v):
    return " ".join(num(float(c)) for c in v)


def coord(x):
    """Mesh coordinate text: six decimals, trailing zeros dropped."""
    s = f"{x:.6f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


# ---------------------------------------------------------------------------------------------
# Small linear algebra (3-vectors and 3x3 matrices as tuples)


def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return ((1, 0, 0), (0, c, -s), (0, s, c))


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return ((c, 0, s), (0, 1, 0), (-s, 0, c))


def rot_z(a):
    c, s = math.cos(a), math.sin(a)
    return ((c, -s, 0), (s, c, 0), (0, 0, 1))


def matmul(a, b):
    return tuple(tuple(sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)) for i in range(3))


def apply(m, v):
    return tuple(sum(m[i][k] * v[k] for k in range(3)) for i in range(3))


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def rpy_matrix(rpy):
    return matmul(rot_z(rpy[2]), matmul(rot_y(rpy[1]), rot_x(rpy[0])))


IDENTITY = ((1, 0, 0), (0, 1, 0), (0, 0, 1))
# Rotations that carry a shape's local z axis onto a link axis.
AXIS = {"x": rot_y(PI / 2), "y": rot_x(-PI / 2), "z": IDENTITY}


# ---------------------------------------------------------------------------------------------
# Meshes


class Mesh:
    """An OBJ file: named objects, each one convex part (the engine makes one hull per object)."""

    def __init__(self):
        self.objects = []  # (name, vertices, normals, faces of (vertex index, normal index) triples)

    def new_object(self, name):
        obj = (name, [], [], [])
        self.objects.append(obj)
        return obj

    def triangle_count(self):
        return sum(len(o[3]) for o in self.objects)

    def points(self):
        return [p for o in self.objects for p in o[1]]

    def text(self, comment):
        lines = [f"# {comment}", "# written by tools/gen_data.py"]
        v_base = n_base = 0
        for name, verts, normals, faces in self.objects:
            lines.append(f"o {name}")
            lines += ["v " + " ".join(coord(c) for c in p) for p in verts]
            lines += ["vn " + " ".join(coord(c) for c in n) for n in normals]
            for face in faces:
                lines.append("f " + " ".join(f"{v + v_base + 1}//{n + n_base + 1}" for v, n in face))
            v_base += len(verts)
            n_base += len(normals)
        return "\n".join(lines) + "\n"

    # Primitives. `rot` and `at` place the shape's local frame in the link frame.

    def cylinder(self, name, r0, z0, z1, segments, axis="z", at=(0, 0, 0), r1=None):
        """A closed cylinder (or frustum when r1 differs) along the local z axis from z0 to z1."""
        r1 = r0 if r1 is None else r1
        rot = AXIS[axis]
        obj = self.new_object(name)
        _, verts, normals, faces = obj
        slope = (r0 - r1) / (z1 - z0)
        for i in range(segments):
            a = 2 * PI * i / segments
            c, s = math.cos(a), math.sin(a)
            verts.append(add(apply(rot, (r0 * c, r0 * s, z0)), at))
            verts.append(add(apply(rot, (r1 * c, r1 * s, z1)), at))
            n = (c, s, slope)
            length = math.sqrt(sum(x * x for x in n))
            normals.append(apply(rot, tuple(x / length for x in n)))
        normals.append(apply(rot, (0, 0, -1)))
        normals.append(apply(rot, (0, 0, 1)))
        down, up = segments, segments + 1
        for i in range(segments):
            j = (i + 1) % segments
            b0, t0, b1, t1 = 2 * i, 2 * i + 1, 2 * j, 2 * j + 1
            faces.append(((b0, i), (b1, j), (t1, j)))
            faces.append(((b0, i), (t1, j), (t0, i)))
        for i in range(1, segments - 1):
            faces.append(((1, up), (2 * i + 1, up), (2 * i + 3, up)))
            faces.append(((0, down), (2 * i + 2, down), (2 * i, down)))
        return obj

    def box(self, name, lo, hi):
        """An axis-aligned box between corners lo and hi."""
        obj = self.new_object(name)
        _, verts, normals, faces = obj
        for k in range(8):
            verts.append(tuple(hi[a] if k >> a & 1 else lo[a] for a in range(3)))
        # Each face: outward normal and its four corners counter-clockwise seen from outside.
        sides = [
            ((-1, 0, 0), (0, 4, 6, 2)), ((1, 0, 0), (1, 3, 7, 5)),
            ((0, -1, 0), (0, 1, 5, 4)), ((0, 1, 0), (2, 6, 7, 3)),
            ((0, 0, -1), (0, 2, 3, 1)), ((0, 0, 1), (4, 5, 7, 6)),
        ]
        for n, (a, b, c, d) in sides:
            normals.append(n)
            k = len(normals) - 1
            faces.append(((a, k), (b, k), (c, k)))
            faces.append(((a, k), (c, k), (d, k)))
        return obj


# ---------------------------------------------------------------------------------------------
# URDF text


def inertia_text(mass, points, margin=0.001):
    """Box formula on the bounds of the collision points (in the inertial frame), as the engine does."""
    if points:
        ext = [max(p[a] for p in points) - min(p[a] for p in points) + 2 * margin for a in range(3)]
    else:
        ext = [2 * margin] * 3
    lx, ly, lz = ext
    ixx, iyy, izz = (mass / 12 * (ly * ly + lz * lz), mass / 12 * (lx * lx + lz * lz),
                     mass / 12 * (lx * lx + ly * ly))
    def fmt(v):
        return f"{v:.4g}"
    return (f'<inertia ixx="{fmt(ixx)}" ixy="0" ixz="0" iyy="{fmt(iyy)}" iyz="0" izz="{fmt(izz)}"/>')


class Link:
    def __init__(self, name, mass, com=(0, 0, 0)):
        self.name, self.mass, self.com = name, mass, com
        self.visuals = []     # (geometry xml, origin xyz, origin rpy, material name)
        self.collisions = []  # (geometry xml, origin xyz, origin rpy)
        self.collision_points = []  # in the link frame, for the inertia
        self.contact = None

    def mesh_visual(self, filename, material):
        self.visuals.append((f'<mesh filename="{filename}"/>', (0, 0, 0), (0, 0, 0), material))

    def mesh_collision(self, filename, mesh):
        self.collisions.append((f'<mesh filename="{filename}"/>', (0, 0, 0), (0, 0, 0)))
        self.collision_points += mesh.points()

    def box_collision(self, lo, hi):
        size = tuple(h - l for l, h in zip(lo, hi))
        centre = tuple((l + h) / 2 for l, h in zip(lo, hi))
        self.collisions.append((f'<box size="{vec(size)}"/>', centre, (0, 0, 0)))
        self.collision_points += [tuple(hi[a] if k >> a & 1 else lo[a] for a in range(3)) for k in range(8)]

    def cylinder_collision(self, radius, z0, z1, at=(0, 0, 0)):
        self.collisions.append((f'<cylinder radius="{num(radius)}" length="{num(z1 - z0)}"/>',
                                (at[0], at[1], at[2] + (z0 + z1) / 2), (0, 0, 0)))
        self.collision_points += [(at[0] + sx * radius, at[1] + sy * radius, at[2] + z)
                                  for sx in (-1, 1) for sy in (-1, 1) for z in (z0, z1)]

    def xml(self):
        out = [f'  <link name="{self.name}">']
        if self.contact is not None:
            out += ["    <contact>", f'      <lateral_friction value="{num(self.contact)}"/>', "    </contact>"]
        local = [tuple(p[a] - self.com[a] for a in range(3)) for p in self.collision_points]
        out += ["    <inertial>",
                f'      <origin xyz="{vec(self.com)}" rpy="0 0 0"/>',
                f'      <mass value="{num(self.mass)}"/>',
                "      " + inertia_text(self.mass, local),
                "    </inertial>"]
        for geometry, xyz, rpy, material in self.visuals:
            out += ["    <visual>",
                    f'      <origin xyz="{vec(xyz)}" rpy="{vec(rpy)}"/>',
                    f"      <geometry>{geometry}</geometry>",
                    f'      <material name="{material}"/>',
                    "    </visual>"]
        for geometry, xyz, rpy in self.collisions:
            out += ["    <collision>",
                    f'      <origin xyz="{vec(xyz)}" rpy="{vec(rpy)}"/>',
                    f"      <geometry>{geometry}</geometry>",
                    "    </collision>"]
        out.append("  </link>")
        return out


class Joint:
    def __init__(self, name, kind, parent, child, xyz=(0, 0, 0), rpy=(0, 0, 0), axis=None,
                 limit=None, mimic=None):
        self.name, self.kind, self.parent, self.child = name, kind, parent, child
        self.xyz, self.rpy, self.axis, self.limit, self.mimic = xyz, rpy, axis, limit, mimic

    def xml(self):
        out = [f'  <joint name="{self.name}" type="{self.kind}">',
               f'    <parent link="{self.parent}"/>',
               f'    <child link="{self.child}"/>',
               f'    <origin xyz="{vec(self.xyz)}" rpy="{vec(self.rpy)}"/>']
        if self.axis is not None:
            out.append(f'    <axis xyz="{vec(self.axis)}"/>')
        if self.limit is not None:
            lower, upper, effort, velocity = self.limit
            out.append(f'    <limit lower="{num(lower)}" upper="{num(upper)}" '
                       f'effort="{num(effort)}" velocity="{num(velocity)}"/>')
        if self.mimic is not None:
            driver, multiplier = self.mimic
            out.append(f'    <mimic joint="{driver}" multiplier="{multiplier}"/>')
        out.append("  </joint>")
        return out


def urdf_text(name, elements, materials, comments=(), robot_attrs=""):
    """elements: Link and Joint objects in document order; materials: name -> (rgba, texture)."""
    out = ['<?xml version="1.0"?>']
    out += [f"<!-- {c} -->" for c in comments]
    out.append(f'<robot name="{name}"{robot_attrs}>')
    for mname, (rgba, texture) in materials.items():
        out.append(f'  <material name="{mname}">')
        out.append(f'    <color rgba="{vec(rgba)}"/>')
        if texture:
            out.append(f'    <texture filename="{texture}"/>')
        out.append("  </material>")
    for e in elements:
        out += e.xml()
    out.append("</robot>")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------------------------
# PNG


def png_bytes(width, height, rgb_at):
    """An 8-bit RGB PNG; rgb_at(x, y) gives a pixel's colour."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter type none
        for x in range(width):
            raw += bytes(rgb_at(x, y))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------
# The models. Each builder returns {relative path: bytes}.

def text_files(files):
    return {path: data.encode("ascii") if isinstance(data, str) else data for path, data in files.items()}


def ground_plane():
    """200 x 200 m ground, top face at z = 0, a checker of 1 m squares (light blue and white)."""
    half = 100
    # The texture holds a 2 x 2 checker and repeats every 2 m: texture coordinates 0..100.
    obj = "\n".join([
        "# ground plane, 200 x 200 m at z = 0", "# written by tools/gen_data.py", "mtllib plane.mtl",
        "o ground",
        f"v {-half} {-half} 0", f"v {half} {-half} 0", f"v {half} {half} 0", f"v {-half} {half} 0",
        "vt 0 0", f"vt {half} 0", f"vt {half} {half}", f"vt 0 {half}", "vn 0 0 1",
        "usemtl checker", "f 1/1/1 2/2/1 3/3/1", "f 1/1/1 3/3/1 4/4/1"]) + "\n"
    mtl = "\n".join(["# written by tools/gen_data.py", "newmtl checker", "Ka 0 0 0", "Kd 1 1 1",
                     "Ks 0 0 0", "map_Kd checker_blue.png"]) + "\n"

    size = 256
    blue, white = (173, 199, 239), (255, 255, 255)
    png = png_bytes(size, size, lambda x, y: blue if (x < size // 2) == (y < size // 2) else white)

    link = Link("planeLink", 0)
    link.contact = 1.0
    link.visuals.append(('<mesh filename="plane.obj"/>', (0, 0, 0), (0, 0, 0), "checker"))
    link.box_collision((-half, -half, -10), (half, half, 0))
    urdf = urdf_text("plane", [link], {"checker": ((1, 1, 1, 1), "checker_blue.png")},
                     ["Ground: top face at z = 0, extends 10 m down; fixed because its mass is 0."])
    return text_files({"stock/plane.urdf": urdf, "stock/plane.obj": obj,
                       "stock/plane.mtl": mtl, "stock/checker_blue.png": png})


TABLE = {"top": (1.2, 0.8, 0.04), "height": 0.75, "leg": 0.06, "inset": 0.05}


def table():
    """A work table, origin on the floor under the top's centre, top surface at z = 0.75."""
    lx, ly, t = TABLE["top"]
    h, leg, inset = TABLE["height"], TABLE["leg"], TABLE["inset"]
    top, frame = Mesh(), Mesh()
    top.box("top", (-lx / 2, -ly / 2, h - t), (lx / 2, ly / 2, h))
    apron = 0.08
    legs = []
    for sx in (-1, 1):
        for sy in (-1, 1):
            cx, cy = sx * (lx / 2 - inset - leg / 2), sy * (ly / 2 - inset - leg / 2)
            legs.append(((cx - leg / 2, cy - leg / 2, 0), (cx + leg / 2, cy + leg / 2, h - t)))
    for i, (lo, hi) in enumerate(legs):
        frame.box(f"leg{i}", lo, hi)
    ax, ay = lx / 2 - inset - leg, ly / 2 - inset - leg
    frame.box("apron_front", (-ax, -ay - 0.02, h - t - apron), (ax, -ay, h - t))
    frame.box("apron_back", (-ax, ay, h - t - apron), (ax, ay + 0.02, h - t))
    frame.box("apron_left", (-ax - 0.02, -ay, h - t - apron), (-ax, ay, h - t))
    frame.box("apron_right", (ax, -ay, h - t - apron), (ax + 0.02, ay, h - t))

    link = Link("table", 40.0)
    link.mesh_visual("meshes/table_top.obj", "wood")
    link.mesh_visual("meshes/table_frame.obj", "frame")
    link.box_collision((-lx / 2, -ly / 2, h - t), (lx / 2, ly / 2, h))
    for lo, hi in legs:
        link.box_collision(lo, hi)
    urdf = urdf_text("table", [link], {"wood": ((0.76, 0.62, 0.45, 1), None),
                                       "frame": ((0.3, 0.31, 0.33, 1), None)},
                     [f"Work table {lx} x {ly} m, top surface at z = {h}; origin on the floor."])
    return text_files({"stock/table/table.urdf": urdf,
                       "stock/table/meshes/table_top.obj": top.text("table top"),
                       "stock/table/meshes/table_frame.obj": frame.text("table legs and apron")}), \
        top.triangle_count() + frame.triangle_count()


TRAY = {"size": (0.4, 0.3, 0.08), "wall": 0.006}


def tray():
    """An open tray, origin at the centre of its bottom face; floor and walls are separate parts."""
    lx, ly, h = TRAY["size"]
    w = TRAY["wall"]
    parts = [
        ("floor", (-lx / 2, -ly / 2, 0), (lx / 2, ly / 2, w)),
        ("wall_xneg", (-lx / 2, -ly / 2, w), (-lx / 2 + w, ly / 2, h)),
        ("wall_xpos", (lx / 2 - w, -ly / 2, w), (lx / 2, ly / 2, h)),
        ("wall_yneg", (-lx / 2 + w, -ly / 2, w), (lx / 2 - w, -ly / 2 + w, h)),
        ("wall_ypos", (-lx / 2 + w, ly / 2 - w, w), (lx / 2 - w, ly / 2, h)),
    ]
    mesh = Mesh()
    link = Link("tray", 0.8)
    for name, lo, hi in parts:
        mesh.box(name, lo, hi)
        link.box_collision(lo, hi)
    link.mesh_visual("meshes/tray.obj", "tray_blue")
    urdf = urdf_text("tray", [link], {"tray_blue": ((0.2, 0.45, 0.75, 1), None)},
                     [f"Open tray {lx} x {ly} x {h} m, walls {w} m; origin at the bottom face's centre."])
    return text_files({"stock/tray/tray.urdf": urdf, "stock/tray/meshes/tray.obj": mesh.text("open tray")}), \
        mesh.triangle_count()


# An RGB-D camera bar behind its optical centre (the link origin). The simulated camera renders
# along its frame's -z, the real camera's frame has the optical axis +z, so each has its model with
# the housing behind the lens. No collision shape: neither the render nor the pose-recognition rays
# from the optical centre meet the camera itself.
CAMERA = {"bar": (0.09, 0.025, 0.025), "gap": 0.005}


def cameras():
    bx, by, bz = CAMERA["bar"]
    files = {}
    for name, behind, axis in (("sim_camera", 1, "-z (a simulated Camera3D)"),
                               ("real_camera", -1, "+z (a Camera3DReal)")):
        link = Link("camera", 0.1)
        centre = (0, 0, behind * (CAMERA["gap"] + bz / 2))
        link.visuals.append((f'<box size="{vec((bx, by, bz))}"/>', centre, (0, 0, 0), "camera_grey"))
        link.collision_points = [(sx * bx / 2, sy * by / 2, centre[2] + sz * bz / 2)
                                 for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]
        files[f"stock/camera/{name}.urdf"] = urdf_text(
            name, [link], {"camera_grey": ((0.15, 0.16, 0.18, 1), None)},
            [f"RGB-D camera looking along its link's {axis}; the bar stands behind the optical centre "
             "(the link origin). No collision shape."])
    return text_files(files), 24


# A chute that a placer drops its workpieces through: an open square funnel over the drop point.
# Visual only, so that the workpieces fall freely.
CHUTE = {"side": 0.06, "wall": 0.004, "height": 0.04}


def chute():
    s, w, h = CHUTE["side"], CHUTE["wall"], CHUTE["height"]
    link = Link("chute", 0.3)
    off, inner = (s - w) / 2, s - 2 * w
    for size, centre in (((w, s, h), (off, 0, 0)), ((w, s, h), (-off, 0, 0)),
                         ((inner, w, h), (0, off, 0)), ((inner, w, h), (0, -off, 0))):
        link.visuals.append((f'<box size="{vec(size)}"/>', centre, (0, 0, 0), "chute_yellow"))
    link.collision_points = [(sx * s / 2, sy * s / 2, sz * h / 2) for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]
    urdf = urdf_text("chute", [link], {"chute_yellow": ((0.95, 0.75, 0.15, 1), None)},
                     [f"Workpiece chute: an open square funnel {s} x {s} x {h} m, walls {w} m, origin at its "
                      "centre. No collision shape: what a placer drops through it falls freely."])
    return text_files({"stock/chute/chute.urdf": urdf}), 48


# A pallet mat that marks where a stacker builds its stack: a thin plate just above the table top.
# Visual only; the boxes stand on the table.
PALLET = {"size": (0.24, 0.24), "thickness": 0.002}


def pallet():
    (sx, sy), t = PALLET["size"], PALLET["thickness"]
    link = Link("pallet", 1.0)
    link.visuals.append((f'<box size="{vec((sx, sy, t))}"/>', (0, 0, t / 2), (0, 0, 0), "pallet_grey"))
    link.collision_points = [(a * sx / 2, b * sy / 2, c) for a in (-1, 1) for b in (-1, 1) for c in (0, t)]
    urdf = urdf_text("pallet", [link], {"pallet_grey": ((0.45, 0.5, 0.55, 1), None)},
                     [f"Pallet mat {sx} x {sy} x {t} m, origin at its bottom face's centre. No collision "
                      "shape: it marks where a stacker builds its stack."])
    return text_files({"stock/pallet/pallet.urdf": urdf}), 12


# A real brick weighs about 2.3 g. At 1/180 s steps such a light body is thrown off by the
# gripper's squeeze and by the suction pull (9.81 N whatever the mass) before it settles; from
# about 30 g on both tools pick it reliably, so the simulated brick weighs 50 g.
BRICK = {"side": 0.0158, "height": 0.0096, "stud_r": 0.0024, "stud_h": 0.0017, "pitch": 0.008,
         "mass": 0.05, "friction": 1.0}


def lego():
    """A 2 x 2 toy brick, origin at the centre of its body (studs on +z)."""
    s, h = BRICK["side"], BRICK["height"]
    r, sh, p = BRICK["stud_r"], BRICK["stud_h"], BRICK["pitch"]
    mesh = Mesh()
    mesh.box("body", (-s / 2, -s / 2, -h / 2), (s / 2, s / 2, h / 2))
    link = Link("brick", BRICK["mass"])
    link.contact = BRICK["friction"]
    link.box_collision((-s / 2, -s / 2, -h / 2), (s / 2, s / 2, h / 2))
    for i, (sx, sy) in enumerate(((-1, -1), (1, -1), (-1, 1), (1, 1))):
        at = (sx * p / 2, sy * p / 2, 0)
        mesh.cylinder(f"stud{i}", r, h / 2, h / 2 + sh, 12, at=at)
        link.cylinder_collision(r, h / 2, h / 2 + sh, at=at)
    link.mesh_visual("lego.obj", "brick_red")
    urdf = urdf_text("lego", [link], {"brick_red": ((0.85, 0.1, 0.08, 1), None)},
                     [f"2 x 2 toy brick: {s * 1000:.1f} x {s * 1000:.1f} x {h * 1000:.1f} mm body, four studs.",
                      f"Simulated mass {BRICK['mass'] * 1000:.0f} g (a real one has 2.3 g, too light for stable "
                      "grasps at 1/180 s steps).",
                      f"Lateral friction {num(BRICK['friction'])}: contacts multiply the two surfaces' values, so against "
                      "the default 0.5 of fingers and trays it is 0.5, plastic on steel."])
    return text_files({"workpieces/lego/lego.urdf": urdf, "workpieces/lego/lego.obj": mesh.text("2 x 2 brick")}), \
        mesh.triangle_count()


# The arm: the proportions of a common 5 kg cobot. Joint origins equivalent to its published DH table (all axes z).
ARM_JOINTS = [
    # name, parent, child, xyz, rpy, limit (lower, upper, effort, velocity)
    ("shoulder_pan_joint", "base_link", "shoulder_link", (0, 0, 0.1625), (0, 0, 0),
     (-2 * PI, 2 * PI, 150, PI)),
    ("shoulder_lift_joint", "shoulder_link", "upper_arm_link", (0, 0, 0), (PI / 2, 0, 0),
     (-2 * PI, 2 * PI, 150, PI)),
    ("elbow_joint", "upper_arm_link", "forearm_link", (-0.425, 0, 0), (0, 0, 0), (-PI, PI, 150, PI)),
    ("wrist_1_joint", "forearm_link", "wrist_1_link", (-0.3922, 0, 0.1333), (0, 0, 0),
     (-2 * PI, 2 * PI, 28, PI)),
    ("wrist_2_joint", "wrist_1_link", "wrist_2_link", (0, -0.0997, 0), (PI / 2, 0, 0),
     (-2 * PI, 2 * PI, 28, PI)),
    ("wrist_3_joint", "wrist_2_link", "wrist_3_link", (0, 0.0996, 0), (PI / 2, PI, PI),
     (-2 * PI, 2 * PI, 28, PI)),
]
# Link masses (kg) and centres of mass in each link frame. The flange link keeps its centre of
# mass on the flange face (its origin): without a tool the reported tool pose is the flange frame.
ARM_LINKS = [
    ("base_link", 4.0, (0, 0, 0)),
    ("shoulder_link", 3.761, (0, 0, 0)),
    ("upper_arm_link", 8.058, (-0.2125, 0, 0.128)),
    ("forearm_link", 2.846, (-0.196, 0, 0.012)),
    ("wrist_1_link", 1.37, (0, -0.02, 0)),
    ("wrist_2_link", 1.3, (0, 0.03, 0)),
    ("wrist_3_link", 0.365, (0, 0, 0)),
]
FLANGE_R = 0.0315   # tool flange, 63 mm
FLANGE_T = 0.006    # its thickness behind the flange face


def flange_disc(mesh):
    """The tool flange: the part of the last link that a tool replaces, behind the flange face."""
    mesh.cylinder("flange", FLANGE_R, -FLANGE_T, 0, 20)


def arm_meshes():
    """Body and cap meshes of every arm link, in the link's own frame."""
    big, mid, small = 24, 20, 20
    body = {name: Mesh() for name, _, _ in ARM_LINKS}
    caps = {name: Mesh() for name, _, _ in ARM_LINKS}

    def cap(link, r, z, axis="z", at=(0, 0, 0), outward=1, segments=mid):
        z0, z1 = (z, z + 0.004) if outward > 0 else (z - 0.004, z)
        caps[link].cylinder(f"cap{len(caps[link].objects)}", r, z0, z1, segments, axis=axis, at=at)

    m = body["base_link"]
    m.cylinder("foot", 0.0745, 0, 0.01, big)
    m.cylinder("body", 0.062, 0.01, 0.086, big)

    m = body["shoulder_link"]
    m.cylinder("housing", 0.06, -0.074, 0.06, big)
    m.cylinder("lift_boss", 0.058, -0.066, 0, big, axis="y")  # towards the upper arm (-y here)
    cap("shoulder_link", 0.05, 0.06)

    # Upper arm, forearm and wrist 1 frames: x along the arm at zero, z along the lift axis.
    m = body["upper_arm_link"]
    m.cylinder("shoulder_housing", 0.06, 0.068, 0.188, big)
    m.cylinder("tube", 0.045, -0.375, -0.05, mid, axis="x", at=(0, 0, 0.128))
    m.cylinder("elbow_housing", 0.052, 0.068, 0.188, big, at=(-0.425, 0, 0))
    cap("upper_arm_link", 0.05, 0.188, segments=big)
    cap("upper_arm_link", 0.043, 0.188, at=(-0.425, 0, 0), segments=big)

    m = body["forearm_link"]
    m.cylinder("elbow_housing", 0.048, -0.035, 0.066, big)
    m.cylinder("tube", 0.035, -0.355, -0.04, mid, axis="x", at=(0, 0, 0.012))
    m.cylinder("wrist_housing", 0.04, -0.03, 0.083, mid, at=(-0.3922, 0, 0))
    cap("forearm_link", 0.04, -0.035, outward=-1, segments=big)
    cap("forearm_link", 0.033, -0.03, at=(-0.3922, 0, 0), outward=-1)

    m = body["wrist_1_link"]
    m.cylinder("housing", 0.045, -0.046, 0.045, mid)
    m.cylinder("neck", 0.04, -0.056, -0.03, mid, axis="y")
    cap("wrist_1_link", 0.038, 0.045)

    # Wrist 2 frame: z along the wrist 2 axis, y towards the flange.
    m = body["wrist_2_link"]
    m.cylinder("housing", 0.045, -0.045, 0.045, mid)
    m.cylinder("extension", 0.04, 0, 0.0996 - FLANGE_T, mid, axis="y")
    cap("wrist_2_link", 0.038, 0.045)

    flange_disc(body["wrist_3_link"])
    return body, caps


def arm():
    body, caps = arm_meshes()
    files, tris = {}, 0
    elements = []
    joints = {child: j for j in ARM_JOINTS for child in [j[2]]}
    for name, mass, com in ARM_LINKS:
        link = Link(name, mass, com)
        short = name[:-5]  # drop "_link"
        material = "flange" if name == "wrist_3_link" else ("base" if name == "base_link" else "body")
        link.mesh_visual(f"meshes/{short}.obj", material)
        files[f"robots/cobot6/meshes/{short}.obj"] = body[name].text(f"{name} of the cobot6 arm")
        tris += body[name].triangle_count()
        if caps[name].objects:
            link.mesh_visual(f"meshes/{short}_caps.obj", "cap")
            files[f"robots/cobot6/meshes/{short}_caps.obj"] = caps[name].text(f"{name} joint caps")
            tris += caps[name].triangle_count()
        link.mesh_collision(f"meshes/{short}.obj", body[name])
        if name in joints:
            jname, parent, child, xyz, rpy, limit = joints[name]
            elements.append(Joint(jname, "revolute", parent, child, xyz, rpy, (0, 0, 1), limit))
        elements.append(link)
    materials = {"base": ((0.25, 0.27, 0.3, 1), None), "body": ((0.78, 0.8, 0.83, 1), None),
                 "cap": ((0.16, 0.24, 0.36, 1), None), "flange": ((0.45, 0.47, 0.5, 1), None)}
    comments = ["A six-axis collaborative arm with the proportions of a common 5 kg cobot (850 mm reach).",
                "All joint axes are z. At zero joint values the flange frame is at (-0.8172, -0.2329, 0.0628).",
                "The last link is the tool flange; a tool's mounting link replaces it."]
    files["robots/cobot6/cobot6.urdf"] = urdf_text("cobot6", elements, materials, comments)
    return text_files(files), tris


# Tools. Their frames: the mounting link's frame is the flange frame (z out of the flange). The
# last link, "tcp", is the working point with z pointing back towards the flange, so a tool that
# works straight down has its z axis up; the suction ray runs along the tcp's -z, out of the cup.

# The fingers are long enough (90 mm) that the palm stays above a tray's walls (74 mm above its
# floor) while the fingertips reach a brick lying on that floor; 65 g each, aluminium with pads.
GRIPPER = {"adapter": 0.015, "palm": 0.06, "finger": 0.09, "finger_mass": 0.065, "stroke": 0.025,
           "tcp_above_tips": 0.004, "drive_effort": 10, "follow_effort": 20, "velocity": 0.1}


def gripper():
    g = GRIPPER
    files, tris = {}, 0
    mount_mesh, palm_mesh, left_mesh, right_mesh = Mesh(), Mesh(), Mesh(), Mesh()
    flange_disc(mount_mesh)
    mount_mesh.cylinder("adapter", 0.035, 0, g["adapter"], 20)
    palm_mesh.box("housing", (-0.03, -0.045, 0), (0.03, 0.045, g["palm"]))
    palm_mesh.box("rail", (-0.012, -0.04, g["palm"]), (0.012, 0.04, g["palm"] + 0.004))
    # Fingers at the closed position; the left one opens along +y, the right one along -y.
    finger_boxes = {"left": ((-0.011, 0.0005, 0.004), (0.011, 0.0105, g["finger"])),
                    "right": ((-0.011, -0.0105, 0.004), (0.011, -0.0005, g["finger"]))}
    left_mesh.box("finger", *finger_boxes["left"])
    right_mesh.box("finger", *finger_boxes["right"])

    mount = Link("gripper_mount", 0.12)
    palm = Link("gripper_palm", 0.45, (0, 0, g["palm"] / 2))
    finger_com_z = (0.004 + g["finger"]) / 2
    left = Link("gripper_finger_left", g["finger_mass"], (0, 0.0055, finger_com_z))
    right = Link("gripper_finger_right", g["finger_mass"], (0, -0.0055, finger_com_z))
    tcp = Link("gripper_tcp", 0.001)
    for link, mesh, short, material in ((mount, mount_mesh, "mount", "steel"), (palm, palm_mesh, "palm", "dark"),
                                        (left, left_mesh, "finger_left", "finger"),
                                        (right, right_mesh, "finger_right", "finger")):
        link.mesh_visual(f"meshes/{short}.obj", material)
        # A finger collides as the box it is: box-on-box contacts press its whole pad on a
        # workpiece, where a convex hull touches in one point per step and lets the workpiece pivot.
        if short.startswith("finger_"):
            link.box_collision(*finger_boxes[short[len("finger_"):]])
        else:
            link.mesh_collision(f"meshes/{short}.obj", mesh)
        files[f"end_effectors/gripper/meshes/{short}.obj"] = mesh.text(f"parallel gripper {short}")
        tris += mesh.triangle_count()

    s, velocity = g["stroke"], g["velocity"]
    tcp_z = g["palm"] + g["finger"] - g["tcp_above_tips"]
    elements = [
        mount, palm, left, right, tcp,
        # The first joint below the mounting link is fixed, so the arm's joint vectors keep six values.
        Joint("gripper_palm_joint", "fixed", "gripper_mount", "gripper_palm", (0, 0, g["adapter"])),
        # Both fingers slide along -y and are closed at 0. The gear (multiplier 1) holds
        # q_left + q_right = 0: the right finger opens towards +s, the left one towards -s.
        # The left finger drives. Its limits are written upper < lower, so the engine gives it no
        # limit and no target clamp: picking aims it at lower - upper = +s (past closed, pressing),
        # releasing at lower + upper = -s (open). Ordinary limits would clamp one of its targets
        # against the gear and the fingers would fight.
        Joint("gripper_finger_left_joint", "prismatic", "gripper_palm", "gripper_finger_left",
              (0, 0, g["palm"]), axis=(0, -1, 0), limit=(0, -s, g["drive_effort"], velocity)),
        # The right finger has ordinary limits [0, s]: picking aims it at -s (clamped to closed,
        # pressing), releasing at +s (open). The gear is as strong as this finger's force, which
        # exceeds the left motor's, so with nothing to grip the gear stops the left finger at closed.
        Joint("gripper_finger_right_joint", "prismatic", "gripper_palm", "gripper_finger_right",
              (0, 0, g["palm"]), axis=(0, -1, 0), limit=(0, s, g["follow_effort"], velocity),
              mimic=("gripper_finger_left_joint", 1)),
        # Last joint, so the tcp is the last link in the engine's depth-first order.
        Joint("gripper_tcp_joint", "fixed", "gripper_palm", "gripper_tcp", (0, 0, tcp_z), (PI, 0, 0)),
    ]
    materials = {"steel": ((0.45, 0.47, 0.5, 1), None), "dark": ((0.18, 0.18, 0.2, 1), None),
                 "finger": ((0.6, 0.62, 0.65, 1), None)}
    comments = [f"Parallel gripper, {2 * s * 1000:.0f} mm stroke: each finger slides {s} m, both closed at 0.",
                "The right finger follows the left through a gear (q_left + q_right = 0) and opens towards +s.",
                "The left finger's limits are written upper < lower on purpose: no limit and no target clamp,",
                "so picking (lower - upper) and releasing (lower + upper) agree with the gear.",
                f"The tcp sits between the fingers {g['tcp_above_tips'] * 1000:.0f} mm above their tips, "
                f"{num(g['adapter'] + tcp_z)} m from the flange; its z axis points back to the flange.",
                "The fingers collide as boxes, so a grip presses whole pads on a workpiece."]
    files["end_effectors/gripper/gripper.urdf"] = urdf_text("gripper", elements, materials, comments,
                                                            ' kind="Gripper"')
    return text_files(files), tris


SUCTION = {"body_r": 0.02, "body": 0.07, "stem_r": 0.004, "stem": 0.015, "cup_r": 0.008, "cup": 0.01}


def suction():
    c = SUCTION
    mesh, files = Mesh(), {}
    flange_disc(mesh)
    z = 0
    mesh.cylinder("body", c["body_r"], z, z + c["body"], 20)
    z += c["body"]
    mesh.cylinder("stem", c["stem_r"], z, z + c["stem"], 12)
    z += c["stem"]
    mesh.cylinder("cup", c["stem_r"], z, z + c["cup"], 16, r1=c["cup_r"])
    z += c["cup"]
    lip = z
    mount = Link("suction_mount", 0.25)
    mount.mesh_visual("meshes/suction.obj", "suction_body")
    mount.mesh_collision("meshes/suction.obj", mesh)
    tip = Link("suction_tcp", 0.001)
    # The working point lies 1 mm beyond the cup's lip, outside the tool's own collision shape,
    # so the suction ray (along the tcp's -z, out of the cup) starts in free space.
    elements = [mount, tip, Joint("suction_tcp_joint", "fixed", "suction_mount", "suction_tcp",
                                  (0, 0, lip + 0.001), (PI, 0, 0))]
    files["end_effectors/suction/suction.urdf"] = urdf_text(
        "suction", elements, {"suction_body": ((0.85, 0.45, 0.1, 1), None)},
        [f"Suction tool with a {c['cup_r'] * 2000:.0f} mm cup, lip {num(lip)} m from the flange.",
         "The tcp is 1 mm beyond the lip; its z axis points back into the tool, -z out of the cup."],
        ' kind="Suction"')
    files["end_effectors/suction/meshes/suction.obj"] = mesh.text("suction tool")
    return text_files(files), mesh.triangle_count()


def build():
    files = {}
    files.update(ground_plane())
    counts = {"plane": 2}
    for name, builder in (("table", table), ("tray", tray), ("lego", lego), ("cobot6", arm),
                          ("gripper", gripper), ("suction", suction), ("cameras", cameras),
                          ("chute", chute), ("pallet", pallet)):
        f, tris = builder()
        files.update(f)
        counts[name] = tris
    for kind in ("cube", "cylinder", "box"):
        files[f"objects/{kind}/.gitkeep"] = b""
    # Primitives write their models into objects/<kind>/ at run time; keep those out of git.
    files["objects/.gitignore"] = b"# Written by the server at run time.\n*/*\n!*/.gitkeep\n"
    return files, counts


def write_tree(root, files):
    for rel, data in sorted(files.items()):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def generated_paths(root):
    """Files below root that this script owns (run-time primitive models excluded)."""
    out = set()
    for dirpath, _, names in os.walk(root):
        for n in names:
            rel = os.path.relpath(os.path.join(dirpath, n), root)
            if rel.startswith("objects" + os.sep) and not n.startswith("."):
                continue
            out.add(rel.replace(os.sep, "/"))
    return out


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(repo, "data"), help="data directory to write")
    parser.add_argument("--check", action="store_true", help="compare the data directory, write nothing")
    parser.add_argument("--counts", action="store_true", help="print triangle counts per model")
    args = parser.parse_args()
    files, counts = build()
    if args.counts:
        for name, n in counts.items():
            print(f"{name}: {n} triangles")
        print(f"total: {sum(counts.values())} triangles")
    if not args.check:
        write_tree(args.out, files)
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        write_tree(tmp, files)
        expected, present = generated_paths(tmp), generated_paths(args.out)
        problems = [f"missing: {p}" for p in sorted(expected - present)]
        problems += [f"not generated: {p}" for p in sorted(present - expected)]
        problems += [f"differs: {p}" for p in sorted(expected & present)
                     if not filecmp.cmp(os.path.join(tmp, p), os.path.join(args.out, p), shallow=False)]
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
