"""The station page in headless Chromium, driven through chromedriver's
WebDriver HTTP API with the standard library alone, over a kvxswitch on
the simulator with its AGW server and its page on loopback ports of its
own. For the page's test (web_page_test.sh) and its bench (bench/web.py).
"""
import base64
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agw_client  # noqa: E402


class Failure(Exception):
    pass


def free_port():
    """A port above the kernel's ephemeral ones, free now.

    A port the kernel handed out and we released can be handed to any
    outgoing connection before our program binds it; above the ephemeral
    range only another test drawing the same port can clash, and the callers
    start again on another when their program cannot listen."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            high = int(f.read().split()[1])
    except (OSError, ValueError, IndexError):
        high = 60999
    if high > 65000:
        raise Failure("no room for a listening port above the ephemeral ones")
    for _ in range(100):
        port = random.randint(high + 1, 65535)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise Failure("no free port above the ephemeral ones")


def wait_for(what, done, seconds=20, step=0.02):
    deadline = time.monotonic() + seconds
    while True:
        got = done()
        if got:
            return got
        if time.monotonic() >= deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


class Switch:
    """A kvxswitch on the simulator in a folder of its own."""

    def __init__(self, build, monitor_rate=2.0, sim="", extra=""):
        self.dir = tempfile.mkdtemp(prefix="kvx-web-")
        os.chmod(self.dir, 0o700)
        self.log_path = os.path.join(self.dir, "kvxswitch.log")
        for attempt in range(5):
            self.web_port, self.agw_port = free_port(), free_port()
            with open(os.path.join(self.dir, "kvxswitch.toml"), "w") as f:
                f.write('backend = "sim"\ncallsign = "N0CALL"\n[sim]\nseed = 7\nmonitor_rate = %s\n'
                        'reply_delay_ms = 100\nreply_jitter_ms = 0\n%s'
                        '[agw_server]\nlisten = "127.0.0.1:%d"\n[web]\nlisten = "127.0.0.1:%d"\n%s'
                        % (monitor_rate, sim, self.agw_port, self.web_port, extra))
            self.log = open(self.log_path, "w")
            self.proc = subprocess.Popen([os.path.join(build, "kvxswitch"), "--socket", os.path.join(self.dir, "run", "sock")],
                                         cwd=self.dir, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
            self.url = "http://127.0.0.1:%d/" % self.web_port
            wait_for("the switch's station page", lambda: "station page at" in self.log_text() or self.proc.poll() is not None)
            if self.proc.poll() is None:
                return
            self.log.close()
            # Another test drew the same port: start again on others.
            if "cannot listen at" not in self.log_text() or attempt == 4:
                raise Failure("kvxswitch ended at start:\n" + self.log_text())

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def get(self, path, timeout=5):
        with urllib.request.urlopen(self.url.rstrip("/") + path, timeout=timeout) as r:
            return r.status, r.read()

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Browser:
    """Headless Chromium through chromedriver."""

    def __init__(self, width=1280, height=1500):
        for tool in ("chromium", "chromedriver"):
            if shutil.which(tool) is None:
                raise FileNotFoundError(tool)
        self.profile = tempfile.mkdtemp(prefix="kvx-chromium-")
        for attempt in range(5):
            self.port = free_port()
            self.driver = subprocess.Popen(["chromedriver", "--port=%d" % self.port, "--allowed-ips=127.0.0.1"],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.base = "http://127.0.0.1:%d" % self.port
            wait_for("chromedriver", lambda: self._ready() or self.driver.poll() is not None, seconds=20)
            if self.driver.poll() is None:
                break
            # It ends at once when its port was taken meanwhile.
            if attempt == 4:
                raise Failure("chromedriver ended at start (exit %d)" % self.driver.returncode)
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height)]
        # The sandbox needs user namespaces a root process may not have; it is
        # given up only there.
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": {
            "binary": shutil.which("chromium"), "args": args}}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def _ready(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=1) as r:
                return json.load(r)["value"]["ready"]
        except OSError:
            return False

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            raise Failure("WebDriver %s %s: %s" % (method, path, e.read()[:400]))

    def go(self, url):
        self._call("POST", "/session/%s/url" % self.session, {"url": url})

    def run(self, script, *args):
        return self._call("POST", "/session/%s/execute/sync" % self.session, {"script": script, "args": list(args)})

    def size(self, width, height):
        self._call("POST", "/session/%s/window/rect" % self.session, {"width": width, "height": height})

    def screenshot(self, path):
        png = base64.b64decode(self._call("GET", "/session/%s/screenshot" % self.session))
        with open(path, "wb") as f:
            f.write(png)

    def close(self):
        try:
            self._call("DELETE", "/session/%s" % self.session)
        except (Failure, OSError):
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


# The monitor's frames in the page, as text: [[line, ...], ...].
MONITOR_TEXT = "return [...document.querySelectorAll('#monitor .frame')].map(f => [...f.children].map(l => l.textContent));"


def table(browser, name):
    """The rows of one of the page's tables, each a list of cell texts."""
    return browser.run("return [...document.querySelectorAll('#%s tbody tr')].map(r => "
                       "[...r.children].map(c => c.textContent));" % name)


class Agw:
    """An AGW client of the switch: N1WEB, registered."""

    def __init__(self, port, call="N1WEB"):
        self.call = call
        self.lab = agw_client.Lab(seconds=20)
        self.client = self.lab.add(agw_client.Client("web", port))
        self.client.send("X", call_from=call)
        self.lab.wait("the registration", lambda: self.client.find(kind="X"))

    def unproto(self, data, to="CQ"):
        self.client.send("M", port=0, pid=0xF0, call_from=self.call, call_to=to, data=data)

    def connect(self, far):
        self.client.send("C", port=0, call_from=self.call, call_to=far)
        self.lab.wait("the link to " + far, lambda: self.client.find(kind="C", call_from=far))

    def send(self, far, data):
        self.client.send("D", port=0, pid=0xF0, call_from=self.call, call_to=far, data=data)

    def pump(self, seconds):
        self.lab.settle(seconds)

    def close(self):
        self.lab.close()
