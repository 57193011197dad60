"""vantorel-web itself, without a browser: what it serves and refuses over HTTP, its WebSocket
for pages that come, go and come twice, a server that ends, and the token on other addresses."""
import json
import os
import signal
import socket
import sys
import time
import unittest

import websocket

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webtest import Bridge, wait_for  # noqa: E402


class Page:
    """A page's WebSocket: text messages parsed, binary ones kept as (kind, JPEG bytes)."""

    def __init__(self, bridge, origin=None, query=""):
        host = f"127.0.0.1:{bridge.port}"
        self.ws = websocket.create_connection(f"ws://{host}/ws{query}", timeout=20, origin=origin or f"http://{host}",
                                              host=host)
        self.messages = []

    def send(self, **message):
        self.ws.send(json.dumps(message))

    def next(self):
        data = self.ws.recv()
        if isinstance(data, bytes):
            return {"type": "binary", "kind": data[0], "jpeg": data[24:]}
        return json.loads(data)

    def until(self, predicate, what, limit=200):
        for _ in range(limit):
            m = self.next()
            self.messages.append(m)
            if predicate(m):
                return m
        raise AssertionError(f"no message for {what} among {limit}")

    def frame(self):
        self.send(op="frame")
        m = self.until(lambda m: m["type"] == "ended" or (m["type"] == "binary" and m["kind"] == 1), "a frame")
        if m["type"] == "ended":
            raise AssertionError(f"no frame: {m['message']}")
        return m

    def close(self):
        self.ws.close()


class ServedAndRefused(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bridge = Bridge()

    @classmethod
    def tearDownClass(cls):
        cls.bridge.stop()

    def test_page_files_and_nothing_else(self):
        cases = [
            ("/", 200), ("/index.html", 200), ("/viewer.js", 200), ("/viewer.css", 200),
            ("/nope", 404), ("/../CMakeLists.txt", 404), ("/%2e%2e/README.md", 404), ("/page/index.html", 404),
            ("/web_options.cpp", 404), ("/ws", 404),
        ]
        for path, status in cases:
            got, headers, body = self.bridge.get(path)
            self.assertEqual(got, status, path)
            if status == 200:
                self.assertEqual(headers.get("Cache-Control"), "no-store")
                self.assertIn("nosniff", headers.get("X-Content-Type-Options", ""))
        self.assertEqual(self.bridge.get("/", method="POST")[0], 405)
        self.assertEqual(self.bridge.get("/", {"Host": "rebound.example:80"})[0], 403)

    def test_bad_requests_get_400_and_the_bridge_goes_on(self):
        for raw in (b"HELLO\r\n\r\n", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n",
                    b"GET / HTTP/1.1\r\n" + b"X-Long: " + b"a" * 20000 + b"\r\n\r\n"):
            answer = self.bridge.raw(raw)
            self.assertTrue(answer.startswith(b"HTTP/1.1 400"), answer[:80])
        self.assertEqual(self.bridge.get("/")[0], 200)

    def test_websocket_from_another_site_is_refused(self):
        with self.assertRaises(websocket.WebSocketBadStatusException) as refused:
            Page(self.bridge, origin="http://evil.example")
        self.assertEqual(refused.exception.status_code, 403)

    def test_bad_messages_are_answered_and_the_server_stays(self):
        page = Page(self.bridge)
        hello = page.until(lambda m: m["type"] == "hello", "hello")
        self.assertEqual((hello["width"], hello["height"]), (640, 480))
        self.assertIn("block", hello["objects"])
        self.assertTrue(any(l["t"].startswith("add object:") for l in hello["lines"]))
        cases = [
            ("not json", "JSON"),
            (json.dumps([1, 2]), "must be a JSON object"),
            (json.dumps({"op": "fly"}), "unknown op 'fly'"),
            (json.dumps({"op": "select", "name": "nope"}), "no object named 'nope'"),
            (json.dumps({"op": "zoom", "f": 0}), "f must be a number from 0.05 to 20.0, got 0"),
            (json.dumps({"op": "set_pos", "name": "block", "pos": [1, 2]}), "pos must be a list of three numbers"),
            (json.dumps({"op": "rename", "name": "block", "new_name": "can"}), "an object named 'can' exists already"),
            (json.dumps({"op": "capture", "name": "block"}), "'block' is not a simulated camera"),
        ]
        for text, expected in cases:
            page.ws.send(text)
            error = page.until(lambda m: m["type"] in ("error", "ended"), text)
            self.assertEqual(error["type"], "error", error)
            self.assertIn(expected, error["message"])
        self.assertEqual(page.frame()["jpeg"][:2], b"\xff\xd8")
        page.send(op="select", name="block")
        selected = page.until(lambda m: m["type"] == "selected", "the selection")
        self.assertEqual(selected["record"]["kind"], "Cube")
        page.close()

    def test_edits_and_a_camera_capture(self):
        page = Page(self.bridge)
        page.until(lambda m: m["type"] == "hello", "hello")
        page.send(op="view", name="top")
        page.send(op="add", shape="cube", x=0.5, y=0.5)
        added = page.until(lambda m: m["type"] == "selected" or m["type"] == "error", "the added cube")
        self.assertEqual(added["record"]["kind"], "Cube", added)
        name = added["name"]
        page.send(op="rename", name=name, new_name="my cube")
        page.until(lambda m: m["type"] == "objects" and "my cube" in m["objects"] and name not in m["objects"], "the rename")
        page.send(op="set_pos", name="my cube", pos=[0.1, 0.2, 1.5])
        page.until(lambda m: m["type"] == "selected" and m["record"]["pos"] == [0.1, 0.2, 1.5], "the moved cube")
        page.send(op="remove", name="my cube")
        page.until(lambda m: m["type"] == "objects" and "my cube" not in m["objects"], "the removal")
        page.send(op="capture", name="camera")
        capture = page.until(lambda m: m["type"] == "capture", "the capture")
        self.assertGreater(capture["width"], 0)
        kinds = [page.until(lambda m: m["type"] == "binary" and m["kind"] in (2, 3), "an image")["kind"] for _ in range(2)]
        self.assertEqual(kinds, [2, 3])
        page.send(op="view", name="default")
        page.close()

    def test_closed_tab_and_second_tab(self):
        first = Page(self.bridge)
        first.frame()
        first.send(op="frame")
        first.ws.sock.close()  # gone without a close frame, with a frame asked for
        second, third = Page(self.bridge), Page(self.bridge)
        for page in (second, third):
            page.until(lambda m: m["type"] == "hello", "hello")
            page.frame()
        # Either tab's action reaches both: the view turns, and each gets the new picture.
        second.send(op="frame")
        third.send(op="frame")
        third.send(op="rotate", x=30, y=0)
        for page in (second, third):
            page.until(lambda m: m["type"] == "binary", "the turned view")
        second.close()
        third.close()
        self.assertIsNone(self.bridge.process.poll())


class ViewerKeepsTheServer(unittest.TestCase):
    """What a page can ask for never ends the server: the view stays valid, bad names and a fit
    of an empty scene are refused on the page."""

    def test_zooms_renames_and_an_empty_fit(self):
        bridge = Bridge()
        try:
            page = Page(bridge)
            hello = page.until(lambda m: m["type"] == "hello", "hello")
            for _ in range(300):
                page.send(op="zoom", f=0.05)
            page.send(op="pan", x=10, y=6)
            page.frame()
            for new_name in (".", "..", "../x", "a/b", ""):
                page.send(op="rename", name="camera", new_name=new_name)
                error = page.until(lambda m: m["type"] in ("error", "ended"), new_name)
                self.assertEqual(error["type"], "error", error)
                self.assertRegex(error["message"], r"must not be '\.' or '\.\.' nor hold '/'|1 to 64 characters")
            for name in hello["objects"]:
                page.send(op="remove", name=name)
            page.until(lambda m: m["type"] == "objects" and not m["objects"], "every object removed")
            page.send(op="view", name="fit")
            error = page.until(lambda m: m["type"] in ("error", "ended"), "the fit")
            self.assertIn("the scene lists no object to fit the view to", error.get("message", ""))
            page.frame()
            self.assertEqual([m for m in page.messages if m["type"] == "ended"], [])
            self.assertIsNone(bridge.process.poll())
            page.close()
        finally:
            self.assertEqual(bridge.stop(), 0)


class ServerThatEnds(unittest.TestCase):
    def test_pages_are_told_and_the_page_is_still_served(self):
        bridge = Bridge()
        try:
            page = Page(bridge)
            page.until(lambda m: m["type"] == "hello", "hello")
            page.frame()
            os.kill(bridge.server_pid, signal.SIGINT)
            ended = page.until(lambda m: m["type"] == "ended", "the server's end")
            self.assertIn("The server has ended", ended["message"])
            self.assertEqual(bridge.get("/")[0], 200)
            late = Page(bridge)
            hello = late.until(lambda m: m["type"] == "hello", "hello")
            self.assertIn("The server has ended", hello["ended"])
            late.send(op="rotate", x=1, y=1)  # nothing to send it to; no answer, no crash
            late.close()
        finally:
            self.assertEqual(bridge.stop(), 0)


def answers(bridge):
    """Whether the viewer answers a GET of its page; a connection it turns away counts as no."""
    try:
        return bridge.get("/")[0] == 200
    except ConnectionError:
        return False


class IdleConnections(unittest.TestCase):
    """Many idle connections: beyond the file limit they cost no CPU (the viewer does not retry
    accepting at once), beyond the connection cap they are closed, and once they go the viewer
    answers again."""

    CONNECTIONS = 160
    MAX_CONNECTIONS = 64  # kMaxConnections in web_server.h

    def test_idle_connections_cost_neither_cpu_nor_descriptors(self):
        # The sanitizers' own checks need a free file descriptor (they test memory through a pipe),
        # so a sanitized viewer at its file limit fails them; it runs without the limit only.
        limits = (None,) if os.environ.get("VANTOREL_SANITIZED") else (64, None)
        for file_limit in limits:
            with self.subTest(file_limit=file_limit):
                bridge = Bridge(file_limit=file_limit)
                try:
                    idle = [socket.create_connection(("127.0.0.1", bridge.port), timeout=10) for _ in range(self.CONNECTIONS)]
                    before = bridge.cpu_seconds()
                    time.sleep(3)  # the span measured, not a wait for an event
                    used = bridge.cpu_seconds() - before
                    self.assertLess(used, 0.3, "CPU seconds in 3 s with idle connections pending")
                    self.assertLessEqual(bridge.open_files(), self.MAX_CONNECTIONS + 32)
                    for s in idle:
                        s.close()
                    # The viewer learns of each closed connection as it reads it, one after another.
                    wait_for(lambda: answers(bridge), 20, "an answer once the idle connections went")
                finally:
                    bridge.stop()


class OtherLoopbackAddress(unittest.TestCase):
    def test_requests_for_the_address_listened_on_are_answered(self):
        bridge = Bridge(extra=["--address", "127.0.0.2"])
        try:
            self.assertIsNone(bridge.token)
            self.assertEqual(bridge.get("/", address="127.0.0.2")[0], 200)
            self.assertEqual(bridge.get("/", {"Host": f"rebound.example:{bridge.port}"}, address="127.0.0.2")[0], 403)
        finally:
            bridge.stop()


class Token(unittest.TestCase):
    def test_other_addresses_need_the_printed_token(self):
        bridge = Bridge(extra=["--address", "0.0.0.0"])
        try:
            self.assertRegex(bridge.token or "", r"^[0-9a-f]{32}$")
            h = {"Host": f"192.0.2.1:{bridge.port}"}
            self.assertEqual(bridge.get("/", h)[0], 403)
            self.assertEqual(bridge.get("/?token=" + "0" * 32, h)[0], 403)
            status, headers, _ = bridge.get("/?token=" + bridge.token, h)
            self.assertEqual(status, 200)
            self.assertIn("HttpOnly", headers.get("Set-Cookie", ""))
            self.assertEqual(bridge.get("/viewer.js", dict(h, Cookie="vantorel_token=" + bridge.token))[0], 200)
            with self.assertRaises(websocket.WebSocketBadStatusException):
                Page(bridge)
            page = Page(bridge, query="?token=" + bridge.token)
            page.until(lambda m: m["type"] == "hello", "hello")
            page.close()
        finally:
            bridge.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
