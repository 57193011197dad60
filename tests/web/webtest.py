"""A vantorel-web process for the tests: started on a scene (or a socket), its address read from
its output, every wait bounded, and ended by the test."""
import http.client
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

WEB = os.environ.get("VANTOREL_WEB", "build/tools/web/vantorel-web")
SERVER = os.environ.get("VANTOREL_SERVER", "build/vantorel")
SOURCE = os.environ.get("VANTOREL_SOURCE", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
OUT = os.environ.get("VANTOREL_WEB_OUT", os.path.join(tempfile.gettempdir(), "vantorel-web-tests"))
EXAMPLE = os.path.join(SOURCE, "scenes", "example_cell.json")
DATA = os.path.join(SOURCE, "data")


def wait_for(condition, timeout, what, every=0.05):
    """Polls `condition` until it answers something true; fails naming `what` after `timeout` s."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(every)


class Bridge:
    def __init__(self, scene=EXAMPLE, size="640x480", extra=(), socket_path=None, file_limit=None):
        """`file_limit`: the most file descriptors vantorel-web (and the server it starts) may open."""
        self.work = tempfile.mkdtemp(prefix="vantorel-web-test-")
        args = [WEB, "--port", "0", "--size", size, "--data", DATA, "--server", SERVER]
        args += ["--socket", socket_path] if socket_path else ["--scene", scene, "--tmp-dir", os.path.join(self.work, "tmp")]
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (file_limit, file_limit))) if file_limit else None
        self.process = subprocess.Popen(args + list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        preexec_fn=limit)
        self.lines, self.errors = [], []
        self._readers = [threading.Thread(target=self._read, args=(s, l), daemon=True)
                         for s, l in ((self.process.stdout, self.lines), (self.process.stderr, self.errors))]
        for r in self._readers:
            r.start()
        self.url = wait_for(self._url, 90, "vantorel-web to print its address")
        m = re.match(r"http://([^/]+):(\d+)/(\?token=(\w+))?", self.url)
        self.host, self.port, self.token = m.group(1), int(m.group(2)), m.group(4)
        started = [l for l in self.lines if "started the server (pid" in l]
        self.server_pid = int(re.search(r"pid (\d+)", started[0]).group(1)) if started else None

    @staticmethod
    def _read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def _url(self):
        if self.process.poll() is not None:
            raise AssertionError(f"vantorel-web ended ({self.process.returncode}): {self.errors[-5:]}")
        for line in self.lines:
            if line.startswith("vantorel-web: open "):
                return line[len("vantorel-web: open "):]
        return None

    def page_url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}" + (f"?token={self.token}" if self.token else "")

    def get(self, path, headers=None, method="GET", address="127.0.0.1"):
        conn = http.client.HTTPConnection(address, self.port, timeout=10)
        h = {"Host": f"{address}:{self.port}"}
        h.update(headers or {})
        conn.request(method, path, headers=h)
        r = conn.getresponse()
        body = r.read()
        conn.close()
        return r.status, dict(r.getheaders()), body

    def raw(self, data):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(data)
            chunks = []
            while True:
                try:
                    c = s.recv(4096)
                except socket.timeout:
                    break
                if not c:
                    break
                chunks.append(c)
            return b"".join(chunks)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        for r in self._readers:
            r.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.work, ignore_errors=True)
        return self.process.returncode

    def cpu_seconds(self):
        """User and system CPU time that vantorel-web has used so far."""
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def open_files(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))
