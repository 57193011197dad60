"""scripts/run's demo end to end: the run command itself, with the programs of this build, seeded
and stepped as fast as the machine allows, and without serving the cell afterwards. Checks what
it prints for a run that moves every brick and for one that leaves bricks behind, and what its
frames show: the cell's objects filling a good share of the whole-cell picture, a brick large
enough to see at a glance in the close ones, and no debug item in any.

Environment: VANTOREL_BUILD (this build folder), VANTOREL_SOURCE (the source tree).
"""
import importlib.util
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib
from pathlib import Path

BUILD = Path(os.environ["VANTOREL_BUILD"])
SOURCE = Path(os.environ["VANTOREL_SOURCE"])
WIDTH, HEIGHT = 512, 384
# Through the demo, seeds 0-500 all move every brick; a limit of simulated time that ends the
# run after its first trip leaves the other two in the tray. Same seed, so the same first trip.
SEED = 7
RUNS = {"whole": {}, "cut short": {"DEMO_LIMIT": "20"}}
# The colours that debug items are drawn in: rays, triads, camera outlines, grasp lines.
DEBUG_COLOURS = {(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)}


def load_demo():
    spec = importlib.util.spec_from_file_location("demo", SOURCE / "scripts/demo.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


demo = load_demo()


def read_png(path):
    """(width, height, pixels as a list of (r, g, b)) of an 8-bit RGBA PNG, not interlaced."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), f"{path}: not 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), 4 * width, [], bytearray(4 * width)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    pixels = [tuple(row[i:i + 3]) for row in rows for i in range(0, stride, 4)]
    return width, height, pixels


def run_command(frames, settings):
    env = dict(os.environ, VANTOREL_BUILD=str(BUILD), DEMO_SCALE="0", DEMO_SEED=str(SEED), SERVE="0",
               DEMO_FRAMES=str(frames), WIDTH=str(WIDTH), HEIGHT=str(HEIGHT), **settings)
    return subprocess.run([str(SOURCE / "scripts/run")], env=env, capture_output=True, text=True, timeout=600)


def frame_of(scene, lines, work):
    """The frame that `lines` (ending with an rtt call) give on a paused server of `scene`."""
    size = f"{WIDTH}x{HEIGHT}"
    server = demo.Server(BUILD, size, scene, SOURCE / "data", work)
    client = demo.Client(BUILD, server.wait_serving(), size, work)
    try:
        client.send("scene.play(False)")
        for line in lines[:-1]:
            client.send(line)
        return read_png(client.frame(lines[-1]))
    finally:
        client.close()
        server.finish()


class RunDemo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="vantorel-run-demo-"))
        cls.runs = {name: run_command(cls.frames(name), settings) for name, settings in RUNS.items()}

    @classmethod
    def frames(cls, run):
        return cls.work / ("frames-" + run.replace(" ", "-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_prints_trips_and_a_summary(self):
        trip = r"^  trip (\d+): bricks? ([\d, and]+) of 3 released into the bin after [0-9.]+ s$"
        cases = [  # run, exit status, how it ended, bricks in the bin, left in the tray
            ("whole", 0, "finished", 3, 0),
            ("cut short", 1, "reached its time limit", 1, 2),
        ]
        for run, status, ending, in_bin, left in cases:
            with self.subTest(run=run):
                out = self.runs[run].stdout
                self.assertEqual(self.runs[run].returncode, status, out + self.runs[run].stderr)
                self.assertNotIn("Traceback", out + self.runs[run].stderr)
                self.assertRegex(out, rf"\nDemo {ending}: {in_bin} of 3 brick\(s\) in the bin after [0-9.]+ s of "
                                      r"simulated time \([0-9.]+ s wall\)\.\n")
                self.assertEqual(len(re.findall(r"^  brick \d of 3 \(in the order dropped\) left behind in the tray, "
                                                r"at \(", out, re.M)), left, out)
                # Each trip line names the bricks it brought; together they are the ones in the bin.
                trips = re.findall(trip, out, re.M)
                self.assertEqual([int(n) for n, _ in trips], list(range(1, len(trips) + 1)), out)
                self.assertEqual(sum(len(re.findall(r"\d", bricks)) for _, bricks in trips), in_bin, out)
        first = [re.search(trip, self.runs[run].stdout, re.M).group(0) for run in RUNS]
        self.assertEqual(first[0], first[1], "a seed repeats its run")

    def test_writes_the_frames(self):
        frames = self.frames("whole")
        for name in ("example_cell.png", "example_cell_before.png", "example_cell_grip.png",
                     "example_cell_after.png", "example_cell_run.png"):
            self.assertTrue((frames / name).is_file(), name)
        self.assertEqual(read_png(frames / "example_cell_before.png")[:2], (WIDTH, HEIGHT))
        self.assertEqual(read_png(frames / "example_cell_run.png")[0], 3 * WIDTH + 4 * 8)

    def test_frames_show_the_cell_and_the_bricks(self):
        # The same view of the bare ground: what differs from it in the last frame is the cell.
        bare = self.work / "bare" / "bare.json"
        bare.parent.mkdir()
        bare.write_text(json.dumps({"active_objects": []}))
        _, _, ground = frame_of(bare, [demo.Views.view_line(demo.CELL_VIEW), "scene.rtt(False)"], self.work)
        frames = self.frames("whole")
        _, _, pixels = read_png(frames / "example_cell_after.png")
        cell = sum(1 for p, q in zip(pixels, ground) if max(abs(a - b) for a, b in zip(p, q)) > 24)
        self.assertGreater(cell / len(pixels), 0.3)
        # A brick (red, 16 mm a side) is a patch of at least 10 x 10 pixels where the frame is about it.
        for name in ("example_cell_before.png", "example_cell_grip.png"):
            _, _, pixels = read_png(frames / name)
            brick = sum(1 for r, g, b in pixels if r > 100 and r > 3 * g and r > 3 * b)
            self.assertGreater(brick / len(pixels), 0.0005, name)

    def test_frames_show_no_debug_items(self):
        # Where the cell is at its start, the same view shows its debug items unless asked not to.
        view = demo.Views.view_line(demo.CELL_VIEW)
        _, _, shown = frame_of(SOURCE / "scenes/example_cell.json", [view, "scene.rtt()"], self.work)
        self.assertGreater(sum(1 for p in shown if p in DEBUG_COLOURS), 20)
        for run in self.runs:
            for name in ("example_cell_before.png", "example_cell_grip.png", "example_cell_after.png"):
                _, _, pixels = read_png(self.frames(run) / name)
                self.assertEqual(sum(1 for p in pixels if p in DEBUG_COLOURS), 0, f"{run}: {name}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
