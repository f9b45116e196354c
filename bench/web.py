"""The station page's figures, each beside its anchor measured in the same
run: first paint of the page against first paint of a bare text document
from the same server; monitor line on the page against the same line on a
bare event-stream reader; the switch's CPU on a busy simulated channel
with the page open against the same switch without it.
    python3 bench/web.py BUILD_DIR
Prints FIGURE lines, as bench/run.sh gathers them.
"""
import json
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
import web_lab  # noqa: E402

# Records, in the page, when a frame holding the awaited token is drawn.
WATCH = """
window.__seen = {};
new MutationObserver(() => {
  for (const f of document.querySelectorAll('#monitor .frame')) {
    const m = /lat(\\d+)x/.exec(f.textContent);
    if (m && !(m[1] in window.__seen)) window.__seen[m[1]] = performance.timeOrigin + performance.now();
  }
}).observe(document.getElementById('monitor'), {childList: true});
"""


def paint(browser, url):
    browser.go(url)
    return web_lab.wait_for("the first paint", lambda: browser.run(
        "const p = performance.getEntriesByName('first-contentful-paint')[0]; return p ? p.startTime : null;"))


class StreamReader(threading.Thread):
    """A bare client of /events: when each token first arrives."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.seen = {}
        self.buffer = b""

    def run(self):
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            now = time.time() * 1000
            self.buffer += chunk
            while b"lat" in self.buffer:
                at = self.buffer.index(b"lat")
                end = self.buffer.find(b"x", at)
                if end < 0:
                    break
                self.seen.setdefault(self.buffer[at + 3:end].decode(), now)
                self.buffer = self.buffer[end:]
            self.buffer = self.buffer[-64:]


def main(build):
    build = os.path.abspath(build)
    # First paint and line latency on a channel of its normal traffic.
    switch = web_lab.Switch(build, monitor_rate=2)
    browser = web_lab.Browser()
    try:
        page = [paint(browser, switch.url) for _ in range(10)]
        bare = [paint(browser, switch.url + "app.css") for _ in range(10)]
        print("FIGURE web first paint         median %.1f ms over 10 loads (target <= 200 ms) %s; bare text from the "
              "same server %.1f ms" % (statistics.median(page), "met" if statistics.median(page) <= 200 else "NOT MET",
                                       statistics.median(bare)))

        browser.go(switch.url)
        web_lab.wait_for("the stream", lambda: browser.run("return document.getElementById('live').className") == "on")
        browser.run(WATCH)
        reader = StreamReader(switch.web_port)
        reader.start()
        agw = web_lab.Agw(switch.agw_port)
        sent = {}
        for i in range(60):
            sent[str(i)] = time.time() * 1000
            agw.unproto(b"lat%dx" % i)
            agw.pump(0.1)
        agw.pump(1.0)
        seen = browser.run("return window.__seen")
        on_page = [seen[k] - sent[k] for k in sent if k in seen]
        on_stream = [reader.seen[k] - sent[k] for k in sent if k in reader.seen]
        agw.close()
        med = statistics.median(on_page) if on_page else float("nan")
        print("FIGURE web monitor line        median %.1f ms, p95 %.1f ms from send to the page (%d of %d) "
              "(target <= 50 ms) %s; bare event-stream reader median %.1f ms"
              % (med, sorted(on_page)[int(len(on_page) * 0.95) - 1] if on_page else float("nan"), len(on_page),
                 len(sent), "met" if med <= 50 else "NOT MET",
                 statistics.median(on_stream) if on_stream else float("nan")))
    finally:
        browser.close()
        switch.stop()

    # CPU on a busy channel (other stations' traffic at the simulator's
    # highest rate, 50 frames a second, on air that takes no time, so that
    # all of it is heard), 20 s without the page, then 20 s with it open.
    switch = web_lab.Switch(build, monitor_rate=50, sim="bit_rate = 0\n")
    try:
        time.sleep(2)

        def frames():
            ports = json.loads(switch.get("/status.json")[1])["ports"]
            return sum(p["heard"] + p["sent"] for p in ports)

        rates = []

        def cpu_over(seconds):
            f0, c0, t0 = frames(), switch.cpu_seconds(), time.monotonic()
            time.sleep(seconds)
            c1, t1 = switch.cpu_seconds(), time.monotonic()
            rates.append(60 * (frames() - f0) / (t1 - t0))
            return 100 * (c1 - c0) / (t1 - t0)

        without = cpu_over(20)
        browser = web_lab.Browser()
        try:
            browser.go(switch.url)
            web_lab.wait_for("the stream", lambda: browser.run(
                "return document.getElementById('live').className") == "on")
            time.sleep(2)
            with_page = cpu_over(20)
            kept = browser.run("return document.querySelectorAll('#monitor .frame').length")
        finally:
            browser.close()
        print("FIGURE web switch CPU          %.2f %% of a core with the page open on %d frames a minute, %.2f %% "
              "without (%d a minute): %+.2f points (target within 1) %s; the page kept %d frames"
              % (with_page, rates[1], without, rates[0], with_page - without,
                 "met" if abs(with_page - without) <= 1 else "NOT MET", kept))
    finally:
        switch.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
