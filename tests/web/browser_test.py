"""The page in a real browser: it loads and shows the cell, a drag turns the view, a click on the
cube selects it, start runs the workflow and stop stops it, the node the runner is on is the one
marked, and a server that ends is shown as such. Each case saves a screenshot in VANTOREL_WEB_OUT."""
import os
import signal
import socket
import sys
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import difference, save, save_small, signature, start_browser, stop_browser  # noqa: E402
from webtest import OUT, SOURCE, Bridge, wait_for  # noqa: E402

BRANCHES = os.path.join(SOURCE, "tests", "fixtures", "web", "same_function_branches.json")


class BrowserCase(unittest.TestCase):
    """The cases of a class share one vantorel-web, started with `bridge_options`, and one browser on its page."""
    bridge_options = {}

    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge(**cls.bridge_options)
        cls.driver = start_browser()
        cls.driver.get(cls.bridge.page_url())

    @classmethod
    def tearDownClass(cls):
        stop_browser(cls.driver)
        cls.bridge.stop()


class Page(BrowserCase):
    bridge_options = {"size": "800x600"}

    def js(self, script):
        return self.driver.execute_script(script)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def log_lines(self):
        return self.js("return [...document.querySelectorAll('#log div')].map(d => d.textContent)")

    def frames(self):
        return self.js("return window.viewer.frames")

    def canvas(self):
        return self.driver.find_element(By.ID, "view")

    def changed_view(self, before, what, timeout=30):
        return wait_for(lambda: difference(before, signature(self.driver)) > 20, timeout, what, every=0.2)

    def wait_still(self, quiet, timeout, what):
        """Waits until no frame has come for `quiet` seconds: the bridge sends none while nothing changes."""
        def still():
            frames = self.frames()
            time.sleep(quiet)
            return self.frames() == frames
        wait_for(still, timeout, what, every=0)

    def test_1_loads_and_shows_the_cell(self):
        wait_for(lambda: self.frames() >= 1, 60, "the first frame")
        self.assertEqual(self.js("return [document.getElementById('view').width, document.getElementById('view').height]"), [800, 600])
        self.assertGreater(signature(self.driver)["spread"], 10, "the view is blank")
        self.assertIn("block", self.text("objects"))
        wait_for(lambda: "sim" in self.text("status"), 10, "the status line")
        save(self.driver, OUT, "1-loaded.png")

    def test_2_drag_turns_the_view(self):
        before = signature(self.driver)
        ActionChains(self.driver).move_to_element(self.canvas()).click_and_hold().move_by_offset(60, 0) \
            .move_by_offset(60, 20).release().perform()
        self.changed_view(before, "the view to turn")
        save(self.driver, OUT, "2-dragged.png")

    def test_3_click_on_the_cube_selects_it(self):
        row = self.driver.find_element(By.CSS_SELECTOR, "#objects tr[data-name='block']")
        before = self.frames()  # read first: the turned view's frame may come back before perform() does
        ActionChains(self.driver).double_click(row).perform()  # turns the view onto the cube
        wait_for(lambda: self.frames() > before, 60, "the view turned onto the cube")
        self.wait_still(0.5, 60, "the turned view to settle")
        ActionChains(self.driver).move_to_element(self.canvas()).click().perform()
        wait_for(lambda: self.text("sel-name").startswith("block"), 30, "the cube to be selected")
        self.assertIn('"kind": "Cube"', self.text("record"))
        self.assertIn("selected", self.driver.find_element(By.CSS_SELECTOR, "#objects tr[data-name='block']").get_attribute("class"))
        save(self.driver, OUT, "3-selected.png")

    def test_4_start_runs_the_workflow(self):
        self.driver.find_element(By.ID, "view-default").click()
        self.driver.find_element(By.ID, "wf-start").click()
        wait_for(lambda: "sig generate" in self.log_lines(), 30, "the runner's first lines")
        wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#wf-nodes li.running"), 30, "the running node")
        wait_for(lambda: "sig pick_move" in self.log_lines(), 240, "the robot to set off", every=0.5)
        wait_for(lambda: self.js("return window.viewer.captureName") == "camera", 30, "the recognising camera's capture")
        moving = signature(self.driver)
        self.changed_view(moving, "the robot to move", timeout=60)
        save(self.driver, OUT, "4-running.png")
        save_small(self.driver, OUT, "viewer.png")

    def test_5_stop_stops(self):
        self.driver.find_element(By.ID, "wf-stop").click()
        wait_for(lambda: not self.js("return window.viewer.running"), 30, "the run to stop")
        # Once the restored cell has come to rest, no more frames come and the log stays still.
        def still():
            frames, lines = self.frames(), len(self.log_lines())
            time.sleep(2)
            return self.frames() == frames and len(self.log_lines()) == lines
        wait_for(still, 60, "the view to stand still", every=0)
        self.assertNotIn("sig", self.log_lines()[-1])
        save(self.driver, OUT, "5-stopped.png")

    def test_6_a_server_that_ends_is_shown(self):
        os.kill(self.bridge.server_pid, signal.SIGINT)
        banner = self.driver.find_element(By.ID, "banner")
        wait_for(lambda: banner.is_displayed() and "The server has ended" in banner.text, 30, "the error on the page")
        self.assertFalse(self.driver.find_element(By.ID, "wf-start").is_enabled())
        save(self.driver, OUT, "6-server-ended.png")


class HeldDetection:
    """A detection service that takes the plugin's connection and answers only when told to, so the
    run stays on the detecting node for as long as the test looks at the page."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.connection = None

    def wait_for_the_plugin(self):
        self.connection, _ = self.listener.accept()

    def answer(self, reply):
        self.connection.sendall(reply.encode())
        self.connection.close()
        self.connection = None

    def close(self):
        if self.connection:
            self.connection.close()
        self.listener.close()


class RunnerNode(BrowserCase):
    """The node marked on the page is the one the runner is on, also where a node's next and its
    alt branch call the same function: the first node's check fails, so the runner takes the alt
    branch to detect_again, not next to detect_listed."""

    bridge_options = {"scene": BRANCHES, "size": "320x240"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.service = HeldDetection(os.path.join(cls.bridge.work, "tmp", "Orbisk.sock"))

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        super().tearDownClass()

    def marked(self, state):
        return self.driver.execute_script(
            f"return [...document.querySelectorAll('#wf-nodes li.{state}')].map(li => li.dataset.id)")

    def test_the_alt_branch_taken_is_marked(self):
        wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#wf-nodes li")) == 3, 60, "the workflow's nodes")
        self.driver.find_element(By.ID, "wf-start").click()
        self.service.wait_for_the_plugin()  # the runner has called detect_again and waits for its answer
        marked = wait_for(lambda: [n for n in self.marked("running") if n != "check"], 30, "a node after check marked")
        self.assertEqual(marked, ["detect_again"])
        save(self.driver, OUT, "runner-alt-branch.png")
        self.service.answer("[{'mat': [[1, 0, 0, 0.1], [0, 1, 0, 0.2], [0, 0, 1, 0.5], [0, 0, 0, 1]]}]")
        wait_for(lambda: self.driver.find_element(By.ID, "wf-state").text == "finished", 30, "the run to finish")
        self.assertEqual(self.marked("running"), [])
        self.assertEqual(self.marked("finished"), ["detect_again"])


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
