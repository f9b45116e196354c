"""The station page's test in headless Chromium: the page loads, a frame
just sent shows as a live monitor line, the ports, links, heard and clients
tables hold what the switch knows, hostile radio text shows as text, a
browser that never reads its event stream is let go while the page goes on,
and screenshots (desktop and phone) are kept under the build folder.
    python3 web_page.py BUILD_DIR
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_lab  # noqa: E402
from web_lab import Failure, wait_for  # noqa: E402

HOSTILE = (b"<script>window.__owned=1</script><img src=x onerror=\"window.__owned=2\">"
           b"\x1b[31m\x1b]0;title\x07 \xff\xfe\xc3\x28 & done")


def check(why, ok, shown=""):
    if not ok:
        raise Failure(why + ("\n" + str(shown)[:1500] if shown else ""))
    print("ok:", why)


def frames_with(browser, token):
    return [f for f in browser.run(web_lab.MONITOR_TEXT) if any(token in line for line in f)]


def main(build):
    build = os.path.abspath(build)
    artefacts = os.path.join(build, "artefacts", "web")
    os.makedirs(artefacts, exist_ok=True)
    try:
        browser = web_lab.Browser()
    except FileNotFoundError as e:
        print("SKIP: no %s (install chromium and chromium-driver)" % e)
        return 77
    try:
        # Frames that take no air, so that a flood reaches the monitor as fast
        # as it is sent; the smallest queue a browser may have.
        switch = web_lab.Switch(build, sim="bit_rate = 0\n", extra="client_queue_bytes = 131072\n")
    except Failure as e:
        browser.close()
        print("FAIL:", e)
        return 1
    agw = None
    try:
        agw = web_lab.Agw(switch.agw_port)
        agw.connect("W1ECHO")
        agw.send("W1ECHO", b"hello from the page test\r")
        agw.pump(1.0)

        browser.go(switch.url)
        wait_for("the monitor stream", lambda: browser.run("return document.getElementById('live').className") == "on")
        # A frame just sent, with a token of its own.
        token = "tok%d" % int(time.monotonic() * 1000)
        agw.unproto(b"web test " + token.encode() + b" " + HOSTILE)
        got = wait_for("the frame's monitor line", lambda: frames_with(browser, token), seconds=10)
        head, text = got[0][0], "\n".join(got[0][1:])
        check("the monitor line is the terminal's: time, T, route, port, control", " N1WEB>CQ Port=1 <UI C>:" in head
              and head[8] == "T", got)
        check("markup from the radio is text", "<script>window.__owned=1</script><img src=x onerror=" in text, got)
        check("no element came of it", browser.run(
            "return document.querySelectorAll('#monitor script, #monitor img').length") == 0)
        check("no script of it ran", browser.run("return window.__owned === undefined"))
        check("control bytes dropped as the terminal's monitor drops them", "\x1b" not in text and "\x07" not in text
              and "[31m]0;title" in text, repr(text))
        check("bytes above 0x7F as their glyphs", "\u00a0\u25a0\u251c(" in text, repr(text))

        rows = wait_for("the link in the links table",
                        lambda: [r for r in web_lab.table(browser, "links") if "W1ECHO" in r and "connected" in r])
        link = rows[0]
        check("the link's holder, stations and counts", link[0] == "1" and link[1].startswith("AGW client 127.0.0.1")
              and link[2] == "N1WEB" and link[5] == "2.2" and int(link[6]) > 0 and link[7] == "connected"
              and link[11] == str(len(b"hello from the page test\r")) and int(link[12]) > 0, link)
        cards = browser.run("return [...document.querySelectorAll('#ports .card')].map(c => c.textContent)")
        check("three radio ports, open, with their charts", len(cards) == 3 and all("open" in c for c in cards)
              and browser.run("return document.querySelectorAll('#ports canvas').length") == 3, cards)
        heard = wait_for("W1ECHO in the heard table",
                         lambda: [r for r in web_lab.table(browser, "heard") if r[0] == "W1ECHO"])
        check("heard on port 1 with its frames", heard[0][1] == "1" and int(heard[0][3]) > 0, heard)
        clients = web_lab.table(browser, "clients")
        check("the AGW client listed", any(r[0] == "AGW" and r[1].startswith("127.0.0.1") for r in clients), clients)
        check("no host port in use", web_lab.table(browser, "host-ports")[0][0] == "no host port in use")

        time.sleep(0.5)
        browser.screenshot(os.path.join(artefacts, "web_page.png"))
        browser.size(390, 844)
        time.sleep(0.5)
        check("on a phone the page is no wider than the screen",
              browser.run("return document.documentElement.scrollWidth <= window.innerWidth + 1"))
        browser.screenshot(os.path.join(artefacts, "web_page_phone.png"))
        browser.size(1280, 1500)

        # A browser that asks for the stream and never reads it.
        stuck = socket.create_connection(("127.0.0.1", switch.web_port))
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        filler = b"x" * 240
        sent_at = time.monotonic()
        n = 0
        while "does not read its event stream" not in switch.log_text():
            if time.monotonic() - sent_at > 60:
                raise Failure("the stuck stream was never let go:\n" + switch.log_text()[-2000:])
            for _ in range(20):
                agw.unproto(b"flood %d " % n + filler)
                n += 1
            agw.pump(0.05)
        check("the stuck stream is let go", True)
        last = "after %d" % n
        agw.unproto(last.encode())
        wait_for("a line after the flood", lambda: frames_with(browser, last), seconds=10)
        start = time.monotonic()
        status, _ = switch.get("/status.json")
        check("the switch still answers at once", status == 200 and time.monotonic() - start < 1.0)
        kept = browser.run("return document.querySelectorAll('#monitor .frame').length")
        check("the page keeps a bounded monitor (%d frames)" % kept, 0 < kept <= 500)
        stuck.close()
        return 0
    except Failure as e:
        print("FAIL:", e)
        print(switch.log_text()[-3000:])
        return 1
    finally:
        if agw is not None:
            agw.close()
        browser.close()
        switch.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
