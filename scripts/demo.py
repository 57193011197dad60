#!/usr/bin/python3
"""One run of a cell's pick-and-place workflow on a server of its own, for scripts/run.

Starts the server on a temporary folder of its own and drives it through vantorel-client: the
scene is paused and seeded, the workflow started, and the world stepped a few physics steps per
call, paced to the time scale (0: as fast as the machine allows), so that a seed repeats the same
run at any scale. After every release (a `place` node) it reads where the source's workpieces
are and prints a line for the trip if it brought one into the bin; at the end a summary and a
line for each workpiece left behind. Writes frames of the run (without debug items) to the frames
folder: <scene>_before.png (the workpieces at rest before the first pick, seen close),
<scene>_grip.png (the first workpiece carried over the bin, seen close), <scene>_after.png (the
whole cell at the end; also as <scene>.png) and <scene>_run.png (all three side by side). Exit
status 0 only when the workflow finished.
"""
import argparse
import json
import math
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

STEPS_PER_CALL = 9  # 0.05 s of simulated time at 180 steps a second
REPLY_TIMEOUT = 120
TRAY_SIZE = (0.4, 0.3, 0.08)  # stock/tray/tray.urdf
# The example cell from the side of its tray and bin, the arm behind them: distance, yaw, pitch
# and the target's x, y, z. The view looks down into the bin, so the bricks in it show.
CELL_VIEW = (0.72, 80, -42, 0.01, -0.07, 0.93)
OUTCOMES = {"time limit": "reached its time limit", "stopped": "stopped (a node failed)"}


class DemoError(Exception):
    pass


def options():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True, type=Path, help="build folder with vantorel and its client")
    p.add_argument("--scene", type=Path, default=Path("scenes/example_cell.json"))
    p.add_argument("--data", type=Path, default=Path("data"))
    p.add_argument("--size", default="1024x768", help="viewport WIDTHxHEIGHT")
    p.add_argument("--scale", type=float, default=1.0, help="simulated seconds per wall second; 0: as fast as it goes")
    p.add_argument("--seed", type=int, help="the scene's random draws (default: the scene's own)")
    p.add_argument("--limit", type=float, default=120.0, help="longest run in simulated seconds")
    p.add_argument("--frames", type=Path, default=Path("frames"), help="where the frames go")
    p.add_argument("--view", type=float, nargs=6, default=CELL_VIEW,
                   metavar=("DISTANCE", "YAW", "PITCH", "X", "Y", "Z"),
                   help="the view of the whole cell (default: the example cell's)")
    p.add_argument("--bin", default="bin", help="the object whose box counts as the bin")
    p.add_argument("--tray", default="tray", help="the object whose box counts as the tray")
    args = p.parse_args()
    if args.scale < 0 or not math.isfinite(args.scale):
        p.error(f"--scale must be a number >= 0, got {args.scale}")
    if args.seed is not None and args.seed < 0:
        p.error(f"--seed must be a whole number >= 0, got {args.seed}")
    return args


def lines_of(stream, into):
    for line in stream:
        into.put(line.rstrip("\n"))
    into.put(None)


def end(process, reader):
    """Waits a while for the process to end, else kills it; then closes its output."""
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    reader.join(10)
    process.stdout.close()


def start(command, **pipes):
    try:
        return subprocess.Popen([str(c) for c in command], text=True, **pipes)
    except OSError as e:
        raise DemoError(f"cannot start {command[0]}: {e}") from None


class Server:
    """The server on a temporary folder of its own, its output kept in log files."""

    def __init__(self, build, size, scene, data, work):
        self.log = work / "server.log"
        self.err = work / "server.err"
        width, height = size.split("x")
        with open(self.err, "w") as err:
            self.process = start([build / "vantorel", width, height, scene, data, work / "server"],
                                 stdout=subprocess.PIPE, stderr=err)
        self._serving = threading.Event()
        self.socket = None
        self._reader = threading.Thread(target=self._keep_log, daemon=True)
        self._reader.start()

    def _keep_log(self):
        with open(self.log, "w") as log:
            for line in self.process.stdout:
                log.write(line)
                log.flush()
                if self.socket is None and line.startswith("Serving on "):
                    self.socket = line[len("Serving on "):].strip()
                    self._serving.set()
        self._serving.set()

    def wait_serving(self, timeout=30):
        if not self._serving.wait(timeout) or self.socket is None:
            raise DemoError("the server did not start:\n" + self.err.read_text())
        return self.socket

    def last_lines(self, n=8):
        kept = [l for l in self.log.read_text().splitlines()
                if not l.startswith(("add object", "val ", "args "))]
        return kept[-n:] + self.err.read_text().splitlines()[-n:]

    def finish(self):
        end(self.process, self._reader)


class Client:
    """vantorel-client reading call lines from a pipe and printing one line per reply that has one."""

    def __init__(self, build, socket, size, work):
        self.err = work / "client.err"
        with open(self.err, "w") as err:
            self.process = start([build / "tools/client/vantorel-client", "--socket", socket, "--size", size,
                                  "--frame-dir", work / "shots", "--json-lines", "--timeout", REPLY_TIMEOUT],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        self._replies = queue.Queue()
        self._reader = threading.Thread(target=lines_of, args=(self.process.stdout, self._replies), daemon=True)
        self._reader.start()

    def send(self, line):
        """A call that answers nothing."""
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            raise DemoError(f"the client ended before '{line}': " + self.err.read_text().strip()) from None

    def reply(self, line):
        self.send(line)
        try:
            text = self._replies.get(timeout=REPLY_TIMEOUT + 10)
        except queue.Empty:
            raise DemoError(f"no reply to '{line}' within {REPLY_TIMEOUT + 10} s") from None
        if text is None:
            raise DemoError(f"the client ended at '{line}': " + self.err.read_text().strip())
        return text

    def json(self, line):
        text = self.reply(line)
        try:
            return json.loads(text)
        except json.JSONDecodeError:
            raise DemoError(f"'{line}' answered '{text}' instead of a JSON line") from None

    def frame(self, line="scene.rtt(False)"):
        """A viewport frame without debug items, as the path of the PNG the client saved."""
        text = self.reply(line)
        if " saved: " not in text:
            raise DemoError(f"'{line}' answered '{text}' instead of a saved frame")
        return Path(text.split(" saved: ", 1)[1])

    def close(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        end(self.process, self._reader)


def box_of(record, size=None):
    """The lower corner and the size of an object's box; its pos is the centre of its bottom face."""
    pos, size = record["pos"], size or record["size"]
    return [pos[0] - size[0] / 2, pos[1] - size[1] / 2, pos[2]], size


def inside(p, box, above=0.05):
    lower, size = box
    return (all(lower[i] <= p[i] <= lower[i] + size[i] for i in (0, 1))
            and lower[2] <= p[2] <= lower[2] + size[2] + above)


class Views:
    """The demo's views: the whole cell, and close ones of workpieces, which are small (a brick is
    16 mm a side). The close one of the bricks in the tray looks from low, under the chute."""

    def __init__(self, client, cell):
        self.client = client
        self.cell = self.view_line(cell)
        self.yaw = cell[1]
        client.send(self.cell)

    @staticmethod
    def view_line(view):
        distance, yaw, pitch, x, y, z = view
        return f"scene.set_view({distance}, {yaw}, {pitch}, [{x}, {y}, {z}])"

    def shot(self):
        return self.client.frame()

    def close_shot(self, target, distance, pitch):
        self.client.send(self.view_line((distance, self.yaw, pitch, *target[:3])))
        path = self.client.frame()
        self.client.send(self.cell)
        return path


class Run:
    """The stepped run and what it reports."""

    def __init__(self, client, args, records, document):
        self.client, self.args = client, args
        if args.bin not in records:
            raise DemoError(f"the scene has no object named '{args.bin}' (--bin)")
        try:
            self.funs = {name: node.get("fun") for name, node in document["declare"].items()}
            self.source = document["declare"][document["run"]]["name"]
        except (KeyError, TypeError, AttributeError):
            raise DemoError("the scene's workflow does not start with a node that names its source") from None
        self.bin = box_of(records[args.bin])
        self.tray = box_of(records[args.tray], TRAY_SIZE) if args.tray in records else None
        self.views = Views(client, args.view)
        self.shots = {}
        self.in_bin = set()
        self.trips = 0

    def poses(self):
        return self.client.json(f"scene.active_objs_by_name['{self.source}'].get_workpiece_poses()")

    def in_the_bin(self):
        """The numbers (from 1, in the order dropped) of the workpieces in the bin, and how many there are."""
        poses = self.poses()
        return {n for n, p in enumerate(poses, 1) if p is not None and inside(p, self.bin)}, len(poses)

    def end_trip(self, seconds):
        now, count = self.in_the_bin()
        new = sorted(now - self.in_bin)
        self.in_bin |= now
        if not new:
            return  # a trip that brought nothing: a missed grip, or a workpiece lost on the way
        self.trips += 1
        bricks = f"brick {new[0]}" if len(new) == 1 else "bricks " + ", ".join(map(str, new[:-1])) + f" and {new[-1]}"
        print(f"  trip {self.trips}: {bricks} of {count} released into the bin after {seconds:.1f} s", flush=True)

    def on_node(self, before, now, seconds):
        if self.funs.get(before) == "place":
            self.end_trip(seconds)
        poses = [p for p in self.poses() if p is not None]
        if "before" not in self.shots and self.funs.get(before) == "generate" and poses:
            # At rest where they fell: looked at from their middle.
            middle = [sum(p[i] for p in poses) / len(poses) for i in range(3)]
            self.shots["before"] = self.views.close_shot(middle, 0.2, -28)
        if "grip" not in self.shots and self.funs.get(before) == "move" and poses:
            # Carried over the bin: the workpiece in the gripper is the highest one.
            self.shots["grip"] = self.views.close_shot(max(poses, key=lambda p: p[2]), 0.2, -20)

    def run(self):
        client, args = self.client, self.args
        if args.seed is not None:
            client.send(f"scene.set_seed({args.seed})")
        start = client.json("scene.get_sim_time()")["seconds"]
        client.send("workflow.start()")
        wall_start = time.monotonic()
        node, seconds = None, 0.0
        while True:
            seconds = client.json(f"scene.step({STEPS_PER_CALL})")["seconds"] - start
            state = client.json("workflow.get_state()")
            if state["node"] != node:
                self.on_node(node, state["node"], seconds)
                node = state["node"]
            if state["state"] != "running":
                outcome = state["state"]
                break
            if seconds >= args.limit:
                outcome = "time limit"
                break
            if args.scale > 0:
                time.sleep(max(0.0, wall_start + seconds / args.scale - time.monotonic()))
        self.shots["after"] = self.views.shot()
        return outcome, seconds, time.monotonic() - wall_start

    def summary(self, outcome, seconds, wall):
        poses = self.poses()
        for n, p in enumerate(poses, 1):
            if p is None or inside(p, self.bin):
                continue
            where = "in the tray" if self.tray and inside(p, self.tray) else "outside the tray and the bin"
            print(f"  brick {n} of {len(poses)} (in the order dropped) left behind {where}, "
                  f"at ({p[0]:.3f}, {p[1]:.3f}, {p[2]:.3f})")
        in_bin = sum(1 for p in poses if p is not None and inside(p, self.bin))
        print(f"Demo {OUTCOMES.get(outcome, outcome)}: {in_bin} of {len(poses)} brick(s) in the bin after "
              f"{seconds:.1f} s of simulated time ({wall:.1f} s wall).", flush=True)


def keep_frames(shots, args):
    args.frames.mkdir(parents=True, exist_ok=True)
    stem = args.scene.stem
    kept = []
    for name in ("before", "grip", "after"):
        if name in shots:
            kept.append(args.frames / f"{stem}_{name}.png")
            shutil.copyfile(shots[name], kept[-1])
    shutil.copyfile(shots["after"], args.frames / f"{stem}.png")
    sheet = args.frames / f"{stem}_run.png"
    sheet_maker = args.build / "tools/client/vantorel-contact-sheet"
    made = subprocess.run([str(sheet_maker), str(sheet)] + [str(k) for k in kept], capture_output=True, text=True)
    if made.returncode != 0:
        raise DemoError(f"{sheet_maker} failed: {made.stderr.strip()}")
    print(f"Frames: {' '.join(str(k) for k in kept)}; all of them side by side: {sheet}")


def demo(args, work):
    scale = "as fast as the machine allows" if args.scale == 0 else f"{args.scale:g} simulated s per wall s"
    seed = "" if args.seed is None else f", seed {args.seed}"
    server = client = None
    try:
        server = Server(args.build, args.size, args.scene, args.data, work)
        client = Client(args.build, server.wait_serving(), args.size, work)
        client.send("scene.play(False)")  # the world's clock starts with the first line: nothing runs unstepped
        records = client.json("scene.get_active_obj_properties()")
        document = client.json("workflow.get()")
        print(f"Running the {args.scene.stem.replace('_', ' ')}'s workflow (drop, recognise, pick, carry, release; "
              f"up to {args.limit:g} s of simulated time, {scale}{seed})...", flush=True)
        run = Run(client, args, records, document)
        outcome, seconds, wall = run.run()
        run.summary(outcome, seconds, wall)
        keep_frames(run.shots, args)
    except DemoError as e:
        print(f"The demo failed: {e}")
        if server:
            print("The server's last lines:\n  " + "\n  ".join(server.last_lines()))
        return 1
    finally:
        if client:
            client.close()  # the server ends with its client
        elif server:
            server.process.terminate()
        if server:
            server.finish()
    if outcome != "finished":
        print(f'The demo did not reach "Workflow finished." ({outcome}); the server\'s last lines:')
        print("  " + "\n  ".join(server.last_lines()))
        return 1
    return 0


def main():
    args = options()
    work = Path(tempfile.mkdtemp(prefix="vantorel-demo-"))
    try:
        return demo(args, work)
    except KeyboardInterrupt:
        # Ends as the interrupt it is, so that the shell that ran the demo stops too.
        shutil.rmtree(work, ignore_errors=True)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
