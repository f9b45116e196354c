"""The switch's AGW server, driven by AGW clients written from the protocol.

    agw_server_lab.py requests --server PORT --far PORT
    agw_server_lab.py hostile  --server PORT --far PORT --switch-pid PID --log FILE --max-clients N
    agw_server_lab.py watch    --server PORT --out FILE [--login USER:PASSWORD]
    agw_server_lab.py login    --server PORT
    (requests and hostile: --only TEXT,... runs the checks whose names hold a TEXT)

The switch runs the KISS backend on the near software TNC of the simulated
channel and serves AGW at --server. The far station W2BBB is a client of
the far TNC's own AGW interface (--far): it echoes each line of a link as
"echo: LINE" and ends the link on "bye"; a second client there monitors
the channel raw, so that what our server puts on the air is seen from the
other side. W3DIG digipeats. The switch's own clients register W1AAA-n.

"requests" runs every request a client makes and checks the answers and
what reached the air; "hostile" lets misbehaving clients loose and checks
after each that the switch goes on and a well-behaved client's session
still works; "watch" only monitors (m and k), writing one line a frame to
FILE until it is ended, for the tests of the terminal's AGW backend;
"login" checks that a server which asks for a login (user w1aaa, password
"secret") serves only the clients that give it.

Exit code 0 when every check held; each failure says what was awaited.
"""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # no compiled files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agw_client import Ax25, Client, Failure, Lab, ax25_ui, encode, via_data  # noqa: E402

FAR = "W2BBB"
DIGI = "W3DIG"


class FarStation:
    """W2BBB on the far TNC: an echo station, and its raw monitor."""

    def __init__(self, t, port):
        self.linked = None  # the station a link is up with
        self.links = []  # every station a link came up with
        self.pending = b""
        self.client = t.open(port, "far", on_frame=self.handle)
        self.client.send("X", call_from=FAR)
        t.lab.wait("the far TNC's registration answer", lambda: self.client.find(kind="X"))
        self.monitor = t.open(port, "far monitor")
        self.monitor.send("k")

    def handle(self, client, frame):
        if frame.kind == "C":
            self.linked = frame.call_from
            self.links.append(frame.call_from)
            self.pending = b""
        elif frame.kind == "d" and frame.call_from == self.linked:
            self.linked = None
        elif frame.kind == "D" and frame.call_from == self.linked:
            self.pending += frame.data
            while b"\r" in self.pending:
                line, _, self.pending = self.pending.partition(b"\r")
                if line == b"bye":
                    self.disconnect()
                else:
                    self.send_data(b"echo: " + line + b"\r")

    def send_data(self, data):
        self.client.send("D", pid=0xF0, call_from=FAR, call_to=self.linked, data=data)

    def connect(self, call):
        self.client.send("C", call_from=FAR, call_to=call)

    def disconnect(self):
        if self.linked:
            self.client.send("d", call_from=FAR, call_to=self.linked)

    def send_ui(self, text):
        self.client.send("M", pid=0xF0, call_from=FAR, call_to="CQ", data=text)

    def heard(self, since=0, **want):
        return heard(self.monitor, since, **want)


def heard(client, since=0, **want):
    """The first raw frame (K) a client got from `since` whose decoded
    fields match: source, destination, kind, info, digipeaters, repeated
    (their has-been-repeated bits) or raw (the whole frame)."""
    for frame in client.frames[since:]:
        if frame.kind != "K" or len(frame.data) < 2:
            continue
        f = Ax25(frame.data[1:])
        fields = {"source": f.source, "destination": f.destination, "kind": f.kind(), "info": f.info,
                  "digipeaters": f.digipeaters, "raw": frame.data[1:], "repeated": f.digi_repeated}
        if all(fields[k] == v for k, v in want.items()):
            return f
    return None


class Run:
    def __init__(self, options):
        self.options = options
        self.lab = Lab(seconds=30)
        self.failures = 0

    def open(self, port, name, on_frame=None, receive_buffer=None):
        """A client that has had its version answer: a server may start
        reading a new client late, and what is sent before may be lost."""
        client = self.lab.add(Client(name, port, receive_buffer=receive_buffer))
        client.on_frame = on_frame
        client.send("R")
        version = self.lab.wait(name + "'s version answer", lambda: client.find(kind="R") or client.closed)
        self.expect(version is not True, "the server closed the connection of %s before it answered R" % name)
        self.expect(len(version.data) == 8, "%s: the version answer has %d bytes, not 8" % (name, len(version.data)))
        return client

    def switch_client(self, name, register=None):
        client = self.open(self.options.server, name)
        if register is not None:
            self.expect(self.register(client, register) == 1, "%s: %s was not registered" % (name, register))
        return client

    def register(self, client, call):
        """The answer byte to X (None: no answer of one byte)."""
        mark = client.mark()
        client.send("X", call_from=call)
        answer = self.lab.wait(client.name + "'s X answer for " + call,
                               lambda: client.find(mark, kind="X", call_from=call))
        return answer.data[0] if len(answer.data) == 1 else None

    def fence(self, client):
        """Waits until the server has taken everything the client sent
        before: it answers in order."""
        mark = client.mark()
        client.send("R")
        self.lab.wait(client.name + "'s version answer", lambda: client.find(mark, kind="R"))

    def expect(self, ok, why):
        if not ok:
            raise Failure(why)

    def check(self, name, step, *arguments):
        """Runs one step; the clients it opened are closed after it, whatever
        came of it."""
        if self.options.only and not any(part in name for part in self.options.only.split(",")):
            return
        print("=== " + name, flush=True)
        before = list(self.lab.clients)
        try:
            step(*arguments)
            print("ok: " + name, flush=True)
        except (Failure, OSError) as e:
            self.failures += 1
            print("FAIL: %s: %s" % (name, e), flush=True)
            for c in self.lab.clients:
                for frame in c.frames[-int(os.environ.get("AGW_LAB_SHOW", "8")):]:
                    print("  %s got %r" % (c.name, frame))
        finally:
            left = [c for c in self.lab.clients if c not in before and not c.closed]
            for c in left:
                c.close()
            self.lab.clients = before
            if left:
                # The server sees them go before the next step: one that
                # comes while their places still look taken may be refused.
                self.lab.settle(0.5)

    # ---- a session, the well-behaved client's way ----

    def session(self, client, call, far, digipeaters=(), line=b"hello"):
        """Connects (through the digipeaters), has a line echoed, disconnects."""
        mark = client.mark()
        if digipeaters:
            client.send("v", call_from=call, call_to=FAR, data=via_data(digipeaters))
        else:
            client.send("C", call_from=call, call_to=FAR)
        connected = self.lab.wait(call + " connected to " + FAR,
                                  lambda: client.find(mark, kind="C", call_from=FAR, call_to=call))
        self.expect(b"*** CONNECTED With Station " + FAR.encode() in connected.data,
                    "the connect answer says %r" % connected.data)
        self.lab.wait("the far station linked with " + call, lambda: far.linked == call)
        client.send("D", pid=0xF0, call_from=call, call_to=FAR, data=line + b"\r")
        echo = self.lab.wait("the echo of " + line.decode(),
                             lambda: client.find(mark, kind="D", call_from=FAR, has=b"echo: " + line + b"\r"))
        self.expect(echo.call_to == call and echo.port == 0, "the echo came as %r" % echo)
        self.disconnect(client, call, far, mark)

    def disconnect(self, client, call, far, mark):
        client.send("d", call_from=call, call_to=FAR)
        ended = self.lab.wait(call + "'s link ended", lambda: client.find(mark, kind="d", call_from=FAR))
        self.expect(b"*** DISCONNECTED From Station " + FAR.encode() in ended.data,
                    "the disconnect answer says %r" % ended.data)
        self.lab.wait("the far station sees the link end", lambda: far.linked is None)

    def outstanding(self, client, kind, call_from="", call_to=""):
        mark = client.mark()
        client.send(kind, call_from=call_from, call_to=call_to)
        answer = self.lab.wait("the answer to " + kind, lambda: client.find(mark, kind=kind))
        self.expect(len(answer.data) == 4, "the %s answer has %d bytes, not 4" % (kind, len(answer.data)))
        return int.from_bytes(answer.data, "little")


# ---- requests ----

def check_ports(t):
    a = t.switch_client("ports")
    mark = a.mark()
    a.send("G")
    g = t.lab.wait("the G answer", lambda: a.find(mark, kind="G"))
    text = g.text().rstrip("\0")
    count, _, rest = text.partition(";")
    t.expect(count.isdigit(), "the port list %r does not start with the count" % text)
    descriptions = rest.split(";")
    t.expect(int(count) == 1, "the port list %r counts %s ports, the switch has one" % (text, count))
    t.expect(len(descriptions) > 1 and descriptions[0] != "",
             "the port list %r has no description ended by ';' for its port" % text)
    mark = a.mark()
    a.send("g", port=0)
    caps = t.lab.wait("the g answer", lambda: a.find(mark, kind="g"))
    t.expect(len(caps.data) == 12 and caps.port == 0, "the g answer is %r, not 12 bytes for port 0" % caps)
    a.close()


def check_pieces(t):
    """A request that comes in pieces (TCP keeps no frame boundaries) is
    answered once it is whole, and the next one with it."""
    a = t.switch_client("pieces")
    raw = encode("X", call_from="W1AAA-2") + encode("G") + encode("x", call_from="W1AAA-2")
    mark = a.mark()
    # Cuts inside a header, at its end, inside the next, and across two.
    cuts = [0, 1, 5, 20, 35, 36, 40, 90, len(raw)]
    for start, end in zip(cuts, cuts[1:]):
        a.send_bytes(raw[start:end])
        t.lab.settle(0.05)
    t.lab.wait("the answers to X and G sent in pieces", lambda: a.find(mark, kind="X") and a.find(mark, kind="G"))
    t.expect(a.find(mark, kind="X").data == b"\x01", "the X sent in pieces was refused")
    t.fence(a)


# Each step: the client, the request, the callsign, the answer byte expected
# (None: no answer is due), and why.
REGISTRATIONS = [
    ("a", "X", "W1AAA-1", 1, "a free callsign is registered"),
    ("b", "X", "W1AAA-1", 0, "a callsign another client holds is refused"),
    ("b", "X", "W1AAA-2", 1, "the refused client registers another callsign"),
    ("a", "X", "W1AAA-2", 0, "and the first is refused that one in turn"),
    ("a", "X", "W1AAA-1", 1, "a client registering its own callsign again is answered yes"),
    ("c", "X", "W1AAA", 0, "the station's own callsign, the host ports', is refused"),
    ("c", "X", "bad call!", 0, "a field that is no callsign is refused"),
    ("a", "x", "W1AAA-1", None, "unregistering answers nothing"),
    ("b", "X", "W1AAA-1", 1, "a callsign given up is free for another client"),
    ("c", "X", "W1AAA-3", 1, "a third client registers"),
    ("c", "close", "", None, "and leaves"),
    ("a", "X", "W1AAA-3", 1, "the callsign of a client that left is free"),
]


def check_registration(t):
    clients = {}
    for who, request, call, answer, why in REGISTRATIONS:
        client = clients.get(who) or clients.setdefault(who, t.switch_client(who))
        if request == "close":
            client.close()
            t.lab.settle(1.0)  # the server sees the end of the connection
        elif answer is None:
            mark = client.mark()
            client.send(request, call_from=call)
            t.fence(client)
            extra = [f for f in client.frames[mark:] if f.kind != "R"]
            t.expect(not extra, "%s: %s %s got %r" % (why, request, call, extra))
        else:
            got = t.register(client, call)
            t.expect(got == answer, "%s: %s %s %s answered %r, not %d" % (why, who, request, call, got, answer))
        print("ok: " + why, flush=True)
    for client in clients.values():
        if not client.closed:
            client.close()


def check_connected(t, far):
    """C, D, Y and y, d: a link made from here, with its outstanding counts."""
    a = t.switch_client("caller", register="W1AAA-1")
    t.expect(t.outstanding(a, "Y", "W1AAA-1", FAR) == 0, "Y counts frames on a link that does not exist")
    mark = a.mark()
    a.send("C", call_from="W1AAA-1", call_to=FAR)
    connected = t.lab.wait("connected to W2BBB", lambda: a.find(mark, kind="C", call_from=FAR))
    t.expect(b"*** CONNECTED With Station W2BBB" in connected.data and connected.call_to == "W1AAA-1",
             "the connect answer is %r" % connected)
    t.lab.wait("the far station linked with W1AAA-1", lambda: far.linked == "W1AAA-1")
    # Three lines at once: the frames are outstanding until W2BBB acknowledges
    # them, a radio turn-around later.
    lines = [b"one", b"two", b"three"]
    for line in lines:
        a.send("D", pid=0xF0, call_from="W1AAA-1", call_to=FAR, data=line + b"\r")
    on_link = t.outstanding(a, "Y", "W1AAA-1", FAR)
    on_port = t.outstanding(a, "y")
    t.expect(1 <= on_link <= 3, "Y counts %d frames outstanding just after three were sent" % on_link)
    t.expect(on_port <= 3, "y counts %d frames waiting on the port, after three were sent" % on_port)
    for line in lines:
        t.lab.wait("the echo of " + line.decode(), lambda: a.find(mark, kind="D", has=b"echo: " + line + b"\r"))
    t.lab.wait("Y back to 0 once W2BBB acknowledged", lambda: t.outstanding(a, "Y", "W1AAA-1", FAR) == 0, 15)
    t.lab.wait("y back to 0", lambda: t.outstanding(a, "y") == 0, 15)
    t.disconnect(a, "W1AAA-1", far, mark)
    a.close()


def check_long_and_gone(t, far):
    """Data longer than a frame takes goes in several and comes back whole;
    a client that goes away with its link up has the link ended on the air."""
    a = t.switch_client("long", register="W1AAA-3")
    mark = a.mark()
    a.send("C", call_from="W1AAA-3", call_to=FAR)
    t.lab.wait("connected to W2BBB", lambda: a.find(mark, kind="C", call_from=FAR))
    t.lab.wait("the far station linked with W1AAA-3", lambda: far.linked == "W1AAA-3")
    line = bytes(ord("a") + i % 26 for i in range(700))
    a.send("D", pid=0xF0, call_from="W1AAA-3", call_to=FAR, data=line + b"\r")
    echo = b"echo: " + line + b"\r"

    def received():
        return b"".join(f.data for f in a.frames[mark:] if f.kind == "D" and f.call_from == FAR)
    t.lab.wait("the echo of 700 bytes, whole", lambda: echo in received())
    heard = far.monitor.mark()
    a.close()
    t.lab.wait("the far station's link ended by the client's going", lambda: far.linked is None)
    t.expect(far.heard(heard, source="W1AAA-3", destination=FAR, kind="DISC") is not None,
             "the link ended without a DISC from W1AAA-3")


def check_borrowed_call(t, far):
    """A client cannot connect under a callsign another client holds."""
    holder = t.switch_client("holder", register="W1AAA-2")
    a = t.switch_client("borrower", register="W1AAA-1")
    mark = a.mark()
    a.send("C", call_from="W1AAA-2", call_to=FAR)
    refused = t.lab.wait("the refusal", lambda: a.find(mark, kind="d") or a.find(mark, kind="C"))
    t.expect(refused.kind == "d" and b"*** DISCONNECTED From Station W2BBB" in refused.data,
             "a connect under another client's callsign was answered %r" % refused)
    t.lab.settle(2)  # the far station would have heard a SABM by now
    t.expect("W1AAA-2" not in far.links, "the far station was linked with the borrowed callsign")
    t.expect(not [f for f in holder.frames if f.kind in "Cd"], "the holder of the callsign was told of it")


def check_incoming(t, far):
    """W2BBB calls a callsign one client holds: the link goes to it alone."""
    a = t.switch_client("called", register="W1AAA-1")
    b = t.switch_client("bystander", register="W1AAA-2")
    mark_a, mark_b = a.mark(), b.mark()
    far.connect("W1AAA-1")
    connected = t.lab.wait("the call reaches W1AAA-1's client",
                           lambda: a.find(mark_a, kind="C", call_from=FAR, call_to="W1AAA-1"))
    t.expect(b"*** CONNECTED To Station W2BBB" in connected.data, "the incoming link says %r" % connected.data)
    t.lab.wait("the far station linked", lambda: far.linked == "W1AAA-1")
    a.send("D", pid=0xF0, call_from="W1AAA-1", call_to=FAR, data=b"ping\r")
    t.lab.wait("the echo on the incoming link", lambda: a.find(mark_a, kind="D", has=b"echo: ping\r"))
    far.disconnect()
    t.lab.wait("the far station's disconnect reaches the client", lambda: a.find(mark_a, kind="d", call_from=FAR))
    stray = [f for f in b.frames[mark_b:] if f.kind in "CDd"]
    t.expect(not stray, "the client of another callsign got %r" % stray)
    a.close()
    b.close()


def check_via(t, far):
    """v: a link through W3DIG, its frames repeated on the way."""
    # A callsign of its own: the far TNC answers a station it had a direct
    # link with on the direct path for a while.
    a = t.switch_client("via", register="W1AAA-8")
    heard = far.monitor.mark()
    t.session(a, "W1AAA-8", far, digipeaters=[DIGI], line=b"via the digipeater")
    repeated = far.heard(heard, source="W1AAA-8", destination=FAR, kind="SABM", digipeaters=[DIGI],
                         repeated=[True])
    t.expect(repeated is not None, "the far TNC heard no SABM from W1AAA-8 repeated by W3DIG")
    a.close()


def on_air(t, far, what, send, **want):
    """Sends until the far TNC hears the frame: a UI frame is not repeated
    by the link layer, and the simulated channel loses one now and then
    (two stations that start at once)."""
    for attempt in range(3):
        mark = far.monitor.mark()
        send()
        try:
            return t.lab.wait(what, lambda: far.heard(mark, **want), 10)
        except Failure:
            print("%s: not heard on attempt %d" % (what, attempt + 1), flush=True)
    raise Failure("the far TNC never heard " + what)


def check_unproto(t, far):
    """M and V go on the air as UI frames, V through its digipeaters."""
    a = t.switch_client("unproto", register="W1AAA-1")
    on_air(t, far, "the M frame", lambda: a.send("M", pid=0xF0, call_from="W1AAA-1", call_to="CQ",
                                                 data=b"unproto by M\r"),
           source="W1AAA-1", destination="CQ", kind="UI", info=b"unproto by M\r", digipeaters=[])
    on_air(t, far, "the V frame through W3DIG",
           lambda: a.send("V", pid=0xF0, call_from="W1AAA-1", call_to="CQ", data=via_data([DIGI]) + b"unproto by V\r"),
           source="W1AAA-1", destination="CQ", kind="UI", info=b"unproto by V\r", digipeaters=[DIGI])


def check_raw(t, far):
    """K: the frame goes on the air as it was given."""
    a = t.switch_client("raw", register="W1AAA-1")
    # No digipeater: the far TNC shows one copy of a frame it hears twice,
    # and the repeated copy differs.
    frame = ax25_ui("W1AAA-1", "QST", b"a raw frame\r", pid=0xCF)
    on_air(t, far, "the raw frame, byte for byte",
           lambda: a.send("K", call_from="W1AAA-1", call_to="QST", data=b"\0" + frame), raw=frame)


# What a monitoring client must see of a session and a UI frame from W2BBB:
# the frame kind, call from, call to, and pieces of its data.
MONITORED = [
    ("a heard UI frame", "U", FAR, "CQ", [b"Fm W2BBB To CQ", b"<UI", b"monitor me\r"]),
    ("our SABM", "T", "W1AAA-1", FAR, [b"Fm W1AAA-1 To W2BBB", b"<SABM"]),
    ("the far station's UA", "S", FAR, "W1AAA-1", [b"Fm W2BBB To W1AAA-1", b"<UA"]),
    ("our I frame", "T", "W1AAA-1", FAR, [b"Fm W1AAA-1 To W2BBB", b"<I", b"monitored line\r"]),
    ("the far station's I frame", "I", FAR, "W1AAA-1", [b"Fm W2BBB To W1AAA-1", b"<I", b"echo: monitored line\r"]),
    ("our DISC", "T", "W1AAA-1", FAR, [b"Fm W1AAA-1 To W2BBB", b"<DISC"]),
]
# And raw (k): the decoded fields of frames heard.
MONITORED_RAW = [
    ("the UI frame raw", dict(source=FAR, destination="CQ", kind="UI", info=b"monitor me\r")),
    ("the UA raw", dict(source=FAR, destination="W1AAA-1", kind="UA")),
    ("the I frame raw", dict(source=FAR, destination="W1AAA-1", kind="I", info=b"echo: monitored line\r")),
]


def monitored(client, since, kind, call_from, call_to, pieces):
    for f in client.frames[since:]:
        if f.kind == kind and f.call_from == call_from and f.call_to == call_to and all(p in f.data for p in pieces):
            return f
    return None


def check_monitoring(t, far):
    watcher = t.switch_client("watcher")
    watcher.send("m")
    watcher.send("k")
    t.fence(watcher)
    a = t.switch_client("monitored", register="W1AAA-1")
    mark = watcher.mark()
    far.send_ui(b"monitor me\r")
    t.session(a, "W1AAA-1", far, line=b"monitored line")
    for why, kind, call_from, call_to, pieces in MONITORED:
        t.lab.wait("%s in the monitor" % why, lambda: monitored(watcher, mark, kind, call_from, call_to, pieces), 10)
    for why, want in MONITORED_RAW:
        t.lab.wait("%s in the raw monitor" % why, lambda: heard(watcher, mark, **want), 10)
    t.expect(all(f.port == 0 for f in watcher.frames[mark:]), "a monitored frame names a port the switch lacks")

    # A second m turns the text monitor off, and k then the raw one; a
    # second watcher that keeps both shows when the frames were heard.
    fence = t.switch_client("fence")
    fence.send("k")
    t.fence(fence)
    for toggle, text, kinds in (("m", b"after m off\r", "UIS"), ("k", b"after k off\r", "K")):
        watcher.send(toggle)
        t.fence(watcher)
        mark, fence_mark = watcher.mark(), fence.mark()
        far.send_ui(text)
        t.lab.wait("the fence hears %r" % text, lambda: heard(fence, fence_mark, source=FAR, info=text))
        t.lab.settle(0.5)
        late = [f for f in watcher.frames[mark:] if f.kind in kinds]
        t.expect(not late, "monitoring went on after a second %s: %r" % (toggle, late))
    if heard(watcher, source=FAR, destination="CQ", info=b"after m off\r") is None:
        raise Failure("turning m off turned off k too")
    a.close()
    watcher.close()
    fence.close()


def run_requests(t):
    far = FarStation(t, t.options.far)
    t.check("R, G and g: version, ports and their capabilities", check_ports, t)
    t.check("X and x: callsigns, and a callsign refused to a second client", check_registration, t)
    t.check("requests in pieces", check_pieces, t)
    t.check("C, D, Y, y and d: a link made from here", check_connected, t, far)
    t.check("long data, and a client that goes away with its link up", check_long_and_gone, t, far)
    t.check("a connect under a callsign another client holds is refused", check_borrowed_call, t, far)
    t.check("a call in goes to the client that registered the callsign", check_incoming, t, far)
    t.check("v: a link through a digipeater", check_via, t, far)
    t.check("M and V: unproto on the air", check_unproto, t, far)
    t.check("K: a raw frame on the air", check_raw, t, far)
    t.check("m and k: monitoring, on and off", check_monitoring, t, far)
    far.disconnect()


# ---- hostile clients ----

def switch_alive(t):
    try:
        os.kill(t.options.switch_pid, 0)
    except ProcessLookupError:
        raise Failure("the switch has ended")


def dropped(t, client, why):
    """The server ends the connection; what it sent before is read first."""
    client.sock.settimeout(0)
    t.lab.wait("the server ends the connection of " + why, lambda: client.closed, 20)


def oversize(length, kind):
    def run(t, _far):
        h = t.open(t.options.server, "oversize")
        h.send_bytes(encode(kind, call_from="W1AAA-9", call_to=FAR, data=b"abcd", length=length))
        dropped(t, h, "a client that claims %d bytes" % length)
    return run


def malformed(kind, data, call_to=FAR):
    """A frame whose length is right but whose content cannot be carried
    out ends that client's connection."""
    def run(t, _far):
        h = t.open(t.options.server, "malformed")
        h.send_bytes(encode(kind, call_from="W1AAA-9", call_to=call_to, data=data))
        dropped(t, h, "a client that sent a malformed %s" % kind)
    return run


def half_header(t, far):
    h = t.open(t.options.server, "half header")
    h.send_bytes(encode("D", call_from="W1AAA-9", call_to=FAR, data=b"x")[:17])
    # The server now waits for the rest, but for this client only.
    good = t.switch_client("beside the half header", register="W1AAA-6")
    t.session(good, "W1AAA-6", far, line=b"beside a half header")
    good.close()
    h.close()


def k_flood(t, far):
    """A few hundred raw frames sent as fast as the socket takes them."""
    h = t.open(t.options.server, "flood")
    frame = encode("K", call_from="W1AAA-9", call_to="FLOOD", data=b"\0" + ax25_ui("W1AAA-9", "FLOOD", b"flood"))
    h.send_bytes(frame * 400)
    # While the switch works through it, another client is answered.
    t.fence(t.watcher)
    t.fence(h)
    h.close()


def log_since(t, offset):
    with open(t.options.log, "rb") as log:
        log.seek(offset)
        return log.read().decode("latin-1")


def until_logged(t, client, traffic):
    """Makes traffic until the switch's log names the client (by its port):
    the line it writes when it drops a client."""
    before = os.path.getsize(t.options.log)
    port = str(client.sock.getsockname()[1])
    deadline = time.monotonic() + 60
    while port not in log_since(t, before):
        if time.monotonic() >= deadline:
            raise Failure("in 60 s the switch's log did not name the stalled client (port %s); it wrote %r" %
                          (port, log_since(t, before)[-400:]))
        traffic()
    print("the switch's log: " + log_since(t, before).strip(), flush=True)


def never_reads_monitor(t, far):
    """A client monitors and then reads nothing while the channel is busy:
    its queue fills, and the server drops it. What the kernel holds for
    the client counts: on loopback it would take megabytes, hours of
    monitor at the radio's pace, before the server's queue got any."""
    h = t.open(t.options.server, "stalled monitor", receive_buffer=4096)
    h.send("m")
    h.send("k")
    t.lab.clients.remove(h)  # from here on nothing reads it
    sender = t.switch_client("busy", register="W1AAA-7")
    frames = encode("K", call_from="W1AAA-7", call_to="BUSY", data=b"\0" + ax25_ui("W1AAA-7", "BUSY", b"x")) * 20

    def traffic():
        sender.send_bytes(frames)
        far.send_ui(b"busy\r")
        t.fence(sender)
        t.lab.settle(0.2)  # no faster than the radio takes them
    until_logged(t, h, traffic)
    t.lab.clients.append(h)
    dropped(t, h, "a client that stopped reading")
    sender.close()


def never_reads_answers(t, far):
    """A client sends requests and never reads the answers."""
    h = t.open(t.options.server, "deaf", receive_buffer=4096)
    t.lab.clients.remove(h)  # from here on nothing reads it
    h.sock.setblocking(False)
    requests = encode("G") * 100

    def traffic():
        try:
            h.sock.send(requests)
        except BlockingIOError:
            time.sleep(0.01)
        except (BrokenPipeError, ConnectionResetError):
            time.sleep(0.01)  # dropped: the log line is awaited all the same
        t.lab.pump(0)
    until_logged(t, h, traffic)
    t.lab.clients.append(h)
    dropped(t, h, "a client that never reads")


def crowd(t, far):
    """More clients than max_clients: the one too many has its connection
    closed, the others are served, and their slots come free again."""
    others = [t.open(t.options.server, "crowd %d" % n) for n in range(1, t.options.max_clients)]
    extra = t.lab.add(Client("one too many", t.options.server))
    t.lab.wait("the client beyond max_clients refused", lambda: extra.closed, 10)
    for client in others:
        t.expect(not client.closed, "%s was dropped when one too many came" % client.name)
        t.fence(client)
    for client in others:
        client.close()
    t.lab.settle(0.5)  # the server sees them go
    again = [t.open(t.options.server, "after the crowd %d" % n) for n in range(1, t.options.max_clients)]
    t.expect(not any(c.closed for c in again), "the slots of clients that left did not come free")


HOSTILE = [
    ("more clients than max_clients", crowd),
    ("a data length of 4 GiB", oversize(0xFFFFFFFF, "D")),
    ("a data length of 2 GiB", oversize(0x80000000, "K")),
    ("a data length of 1 MiB", oversize(1 << 20, "M")),
    ("a raw frame that is no AX.25 frame", malformed("K", b"\0\x01\x02\x03")),
    ("a digipeater list longer than its data", malformed("v", b"\x05W3DIG\0\0\0\0\0")),
    ("a connect to a callsign that is none", malformed("C", b"", call_to="bad call!")),
    ("half a header, then silence", half_header),
    ("a flood of raw frames", k_flood),
    ("a monitoring client that stops reading", never_reads_monitor),
    ("a client that never reads its answers", never_reads_answers),
]


def run_hostile(t):
    far = FarStation(t, t.options.far)
    # One well-behaved client stays connected throughout.
    t.watcher = t.switch_client("steady", register="W1AAA-5")
    for why, step in HOSTILE:
        def case():
            step(t, far)
            switch_alive(t)
            t.expect(not t.watcher.closed, "the steady client was dropped too")
            t.session(t.watcher, "W1AAA-5", far, line=b"after " + why.encode())
        t.check("the switch goes on after " + why, case)
    far.disconnect()


# ---- watch ----

def login_data(user, password):
    """P's data: the user and the password, 255 bytes each, NUL-padded."""
    return user.encode().ljust(255, b"\0") + password.encode().ljust(255, b"\0")


def served(t, client):
    """Whether the server answers G, given a while: one that does not
    serve a client may end its connection or say nothing."""
    mark = client.mark()
    try:
        client.send("G")
    except OSError:
        return False
    try:
        t.lab.wait("the G answer", lambda: client.closed or client.find(mark, kind="G"), 3)
    except Failure:
        return False
    return client.find(mark, kind="G") is not None


# Each case: what the client sends before asking for service (None: no
# login), and whether it is then served.
LOGINS = [
    ("a client that does not log in is not served", None, False),
    ("a wrong password is not served", ("w1aaa", "not the password"), False),
    ("a user the file lacks is not served", ("nobody", "secret"), False),
    ("the file's user with its password is served", ("w1aaa", "secret"), True),
]


def check_login(t, why, login, want):
    client = t.switch_client("login")  # R comes before the login
    if login is not None:
        client.send("P", data=login_data(*login))
    got = served(t, client)
    t.expect(got == want, "served" if got else "not served")


def run_login(t):
    for why, login, want in LOGINS:
        t.check(why, check_login, t, why, login, want)


def run_watch(t):
    watcher = t.switch_client("watch")
    if t.options.login:
        watcher.send("P", data=login_data(*t.options.login.split(":", 1)))
    watcher.send("m")
    watcher.send("k")
    t.fence(watcher)

    def printable(data):
        text = data.rstrip(b"\0").decode("latin-1").replace("\r", " | ")
        return "".join(c if " " <= c <= "~" else "." for c in text).rstrip(" |")

    with open(t.options.out, "w") as out:
        def write(_client, f):
            if f.kind == "K" and len(f.data) > 1:
                frame = Ax25(f.data[1:])
                path = "".join("," + d + ("*" if r else "") for d, r in zip(frame.digipeaters, frame.digi_repeated))
                line = "K %s>%s%s %s %s" % (frame.source, frame.destination, path, frame.kind(),
                                            printable(frame.info))
            else:
                line = "%s %s>%s %s" % (f.kind, f.call_from, f.call_to, printable(f.data))
            out.write(line + "\n")
            out.flush()
        watcher.on_frame = write
        for f in watcher.frames:
            write(watcher, f)
        print("watching", flush=True)
        while not watcher.closed:
            t.lab.pump(0.1)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["requests", "hostile", "watch", "login"])
    parser.add_argument("--server", type=int, required=True)
    parser.add_argument("--far", type=int)
    parser.add_argument("--switch-pid", type=int)
    parser.add_argument("--log")
    parser.add_argument("--max-clients", type=int, help="the server's max_clients (hostile)")
    parser.add_argument("--out")
    parser.add_argument("--login", help="USER:PASSWORD to log in with (watch)")
    parser.add_argument("--only", help="run only the checks whose names hold this text")
    options = parser.parse_args()
    t = Run(options)
    try:
        if options.what == "watch":
            return run_watch(t)
        {"requests": run_requests, "hostile": run_hostile, "login": run_login}[options.what](t)
    except (Failure, OSError) as e:
        print("FAIL: %s" % e, flush=True)
        return 1
    finally:
        t.lab.close()
    if t.failures:
        print("FAIL: %d check(s) failed" % t.failures)
        return 1
    print("PASS: every check")
    return 0


if __name__ == "__main__":
    sys.exit(main())
