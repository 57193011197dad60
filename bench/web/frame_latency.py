"""Benchmark of the web viewer on the example cell at 1024 x 768, in Debian's headless Chromium:
the time from the server's frame reaching vantorel-web to that frame on the browser's screen
(JPEG encoding, WebSocket, decoding, drawing, up to the next paint), and the CPU time that
vantorel-web uses while nothing changes (scene paused, page open).

  /usr/bin/python3 bench/web/frame_latency.py [--frames N] [--idle SECONDS]
(VANTOREL_WEB and VANTOREL_SERVER name the binaries; default build/...)"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "web"))
from browser import start_browser, stop_browser  # noqa: E402
from webtest import Bridge, wait_for  # noqa: E402

# Turns the view a little, waits for the frame that shows it to be painted, and so on; answers the
# page's latencies (bridge had the frame -> painted) and the round trips (asked -> painted).
TURNS = """
const [count, done] = [arguments[0], arguments[arguments.length - 1]];
const v = window.viewer, trips = [];
const first = v.latencies.length;
(async () => {
  for (let i = 0; i < count; i++) {
    const drawn = v.drawn, t0 = performance.now();
    v.ws.send(JSON.stringify({op: 'rotate', x: 2, y: 0}));
    while (v.drawn === drawn) await new Promise((r) => setTimeout(r, 1));
    trips.push(performance.now() - t0);
  }
  done({latencies: v.latencies.slice(first), stages: v.stages.slice(first), trips});
})();
"""


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--idle", type=float, default=10)
    args = parser.parse_args()
    bridge = Bridge(size="1024x768")
    driver = start_browser(1800, 1300)
    try:
        driver.set_script_timeout(300)
        driver.get(bridge.page_url())
        wait_for(lambda: driver.execute_script("return window.viewer.drawn") >= 1, 60, "the first frame")
        driver.execute_async_script(TURNS, 10)  # warm up
        result = driver.execute_async_script(TURNS, args.frames)
        lat, trips = sorted(result["latencies"]), sorted(result["trips"])
        print(f"frame to screen at 1024x768 over {len(lat)} frames: median {statistics.median(lat):.1f} ms, "
              f"90th percentile {lat[int(len(lat) * 0.9)]:.1f} ms")
        stages = {k: statistics.median(s[k] for s in result["stages"]) for k in ("encode", "transfer", "decode", "paint")}
        print("  medians of its stages: " + ", ".join(f"{k} {v:.1f} ms" for k, v in stages.items()))
        print(f"turn asked to frame painted (server render included): median {statistics.median(trips):.1f} ms")
        print(f"load average while measuring: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")

        for what in ("cell at rest", "scene paused"):
            if what == "scene paused":
                driver.execute_script("window.viewer.ws.send(JSON.stringify({op: 'workflow', action: 'pause'}))")
            time.sleep(2)
            frames, cpu, wall = driver.execute_script("return window.viewer.frames"), cpu_seconds(bridge.process.pid), time.monotonic()
            time.sleep(args.idle)
            cpu = cpu_seconds(bridge.process.pid) - cpu
            wall = time.monotonic() - wall
            idle_frames = driver.execute_script("return window.viewer.frames") - frames
            print(f"vantorel-web idle ({what}, page open): {1000 * cpu / wall:.2f} ms CPU per second "
                  f"({100 * cpu / wall:.3f} %), {idle_frames} frames in {wall:.1f} s")
    finally:
        stop_browser(driver)
        bridge.stop()


if __name__ == "__main__":
    main()
