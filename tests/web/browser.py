"""Debian's Chromium, headless, driven through chromium-driver, on a vantorel-web page."""
import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start_browser(width=1400, height=1000):
    profile = tempfile.mkdtemp(prefix="vantorel-web-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                f"--user-data-dir={profile}", f"--window-size={width},{height}"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(30)
    driver.profile_dir = profile
    return driver


def stop_browser(driver):
    try:
        driver.quit()
    finally:
        shutil.rmtree(driver.profile_dir, ignore_errors=True)


# A coarse picture of the canvas: the mean colour of each cell of a 16 x 12 grid, and how much
# the pixels vary over the whole view.
SIGNATURE = """
const c = document.getElementById('view');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
const cells = new Array(16 * 12 * 3).fill(0), counts = new Array(16 * 12).fill(0);
let sum = 0, sq = 0, n = 0;
for (let y = 0; y < c.height; y += 4) for (let x = 0; x < c.width; x += 4) {
  const i = (y * c.width + x) * 4, cell = Math.floor(y * 12 / c.height) * 16 + Math.floor(x * 16 / c.width);
  const l = (d[i] + d[i + 1] + d[i + 2]) / 3;
  sum += l; sq += l * l; n += 1;
  for (let k = 0; k < 3; k++) cells[cell * 3 + k] += d[i + k];
  counts[cell] += 1;
}
return { cells: cells.map((v, i) => v / counts[Math.floor(i / 3)]), spread: Math.sqrt(sq / n - (sum / n) ** 2) };
"""


def signature(driver):
    return driver.execute_script(SIGNATURE)


def difference(a, b):
    """The largest change of one grid cell's mean colour between two signatures."""
    return max(abs(x - y) for x, y in zip(a["cells"], b["cells"]))


def save(driver, out, name):
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, name)
    driver.save_screenshot(path)
    return path


def save_small(driver, out, name, scale=0.6):
    """A screenshot of the whole window at `scale`, small enough to keep beside the README."""
    import base64
    size = driver.execute_script("return [document.documentElement.clientWidth, document.documentElement.clientHeight]")
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "clip": {"x": 0, "y": 0, "width": size[0], "height": size[1], "scale": scale}})
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, name)
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    return path
