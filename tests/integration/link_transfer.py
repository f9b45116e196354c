"""A transfer over a connected link between two AGW clients (of a TNC or of
our switch's AGW server), and its account from the air: for the link tests
and the link benchmark alike.

    caller = Station(port, "W1AAA", "caller"); callee = Station(port, "W2BBB", "callee")
    result = transfer(caller, callee, forward, backward, chunk=256, seconds=300)
    account = air_account(lab.frames(), "W1AAA", "W2BBB")

transfer() connects, sends `forward` from the caller and `backward` from
the callee at once, each in AGW data frames of `chunk` bytes, waits until
each side has all the other sent, and disconnects. air_account() reads the
relay's frames: the version the link came up with, the I frames the sender
sent and sent again, and the supervisory frames of both sides.
"""
import select
import time

from agw_client import Client, decode_one, encode


class Failure(Exception):
    pass


class Station:
    """One AGW client with its registered callsign and what it was sent."""

    def __init__(self, port, call, name):
        self.call, self.name = call, name
        self.client = Client(name, port)
        self.client.sock.setblocking(False)
        self.outbox = bytearray()
        self.received = bytearray()
        self.peer = None
        self.connected_at = None
        self.disconnected = False
        self.notices = []  # the text of every C and d

    def send(self, kind, **fields):
        self.outbox += encode(kind, **fields)

    def take(self):
        try:
            chunk = self.client.sock.recv(65536)
        except BlockingIOError:
            return
        except (ConnectionResetError, BrokenPipeError):
            chunk = b""
        if not chunk:
            raise Failure("%s: the AGW server closed the connection" % self.name)
        self.client.buffer += chunk
        while True:
            frame = decode_one(self.client.buffer)
            if frame is None:
                return
            self.client.frames.append(frame)
            if frame.kind == "C":
                self.peer, self.connected_at = frame.call_from, time.monotonic()
                self.notices.append(frame.text())
            elif frame.kind == "d":
                self.disconnected = True
                self.notices.append(frame.text())
            elif frame.kind == "D" and frame.call_from == self.peer:
                self.received += frame.data

    def flush(self):
        if self.outbox:
            try:
                sent = self.client.sock.send(self.outbox)
            except BlockingIOError:
                return
            del self.outbox[:sent]

    def close(self):
        self.client.sock.setblocking(True)
        self.client.close()


def pump(stations, done, seconds, what):
    """Serves the stations until done() holds; Failure at the deadline."""
    deadline = time.monotonic() + seconds
    while not done():
        left = deadline - time.monotonic()
        if left <= 0:
            raise Failure("timed out after %d s waiting for %s" % (seconds, what))
        socks = [s.client.sock for s in stations]
        writing = [s.client.sock for s in stations if s.outbox]
        readable, writable, _ = select.select(socks, writing, [], min(left, 0.02))
        for s in stations:
            if s.client.sock in readable:
                s.take()
            if s.client.sock in writable:
                s.flush()


def open_stations(stations, seconds=10):
    """Each asks the version (a server may read a new client late), then
    registers its callsign."""
    for s in stations:
        s.send("R")
    pump(stations, lambda: all(s.client.find(kind="R") for s in stations), seconds, "the version answers")
    for s in stations:
        s.send("X", call_from=s.call)
    pump(stations, lambda: all(s.client.find(kind="X") for s in stations), seconds, "the registrations")
    for s in stations:
        if s.client.find(kind="X").data[:1] != b"\x01":
            raise Failure("%s: the AGW server refused to register %s" % (s.name, s.call))


def send_text(sender, receiver_call, text, chunk):
    for at in range(0, len(text), chunk):
        sender.send("D", pid=0xF0, call_from=sender.call, call_to=receiver_call, data=text[at:at + chunk])


def transfer(caller, callee, forward, backward, chunk, seconds):
    """A link from caller to callee carrying both texts; the seconds from the
    link up to the last byte either way, and whether each text came whole."""
    stations = [caller, callee]
    open_stations(stations)
    caller.send("C", call_from=caller.call, call_to=callee.call)
    pump(stations, lambda: (caller.connected_at and callee.connected_at) or caller.disconnected, seconds,
         "the link up")
    if caller.disconnected:
        raise Failure("%s: the link did not come up: %r" % (caller.name, caller.notices[-1]))
    begun = time.monotonic()
    send_text(caller, callee.call, forward, chunk)
    send_text(callee, caller.call, backward, chunk)
    try:
        pump(stations, lambda: len(callee.received) >= len(forward) and len(caller.received) >= len(backward),
             seconds, "the texts (%d of %d bytes there, %d of %d back)"
             % (len(callee.received), len(forward), len(caller.received), len(backward)))
    except Failure as failure:
        raise Failure("%s: %d of %d bytes there, %d of %d back" % (
            failure, len(callee.received), len(forward), len(caller.received), len(backward))) from None
    elapsed = time.monotonic() - begun
    caller.send("d", call_from=caller.call, call_to=callee.call)
    pump(stations, lambda: caller.disconnected and callee.disconnected, 60, "the disconnection")
    return {"seconds": elapsed, "forward_exact": bytes(callee.received) == forward,
            "backward_exact": bytes(caller.received) == backward}


def air_account(frames, sender, receiver, sender_tnc=None):
    """What the air carried of the link from `sender` to `receiver`; with
    the number of the TNC the sender hears through, also the most I frames
    it had outstanding (beyond the last acknowledgement it heard)."""
    modulo, version, asked = 8, None, {}
    kinds = {}
    data, infos, resent = 0, set(), 0
    # `top` is the sender's V(S) as the air shows it: only the frame
    # numbered `top` is new. A frame sent again (after a REJ, an SREJ or a
    # poll's answer) may reach the air after the acknowledgement of it, from
    # the TNC's queue, and is not outstanding whatever its number.
    acknowledged, top, most = 0, 0, 0
    for f in frames:
        pair = (f.source, f.destination)
        if pair not in ((sender, receiver), (receiver, sender)):
            continue
        kind = f.kind(modulo)
        if kind in ("SABM", "SABME"):
            asked[pair] = kind
        elif kind == "UA" and (f.destination, f.source) in asked:
            called_with = asked.pop((f.destination, f.source))
            modulo, version = (128, "v2.2") if called_with == "SABME" else (8, "v2.0")
            acknowledged, top = 0, 0  # numbered anew
        kinds.setdefault(pair, {}).setdefault(kind, 0)
        kinds[pair][kind] += 1
        if pair == (receiver, sender) and sender_tnc not in f.lost and (
                kind in ("I", "RR", "RNR", "REJ") or (kind == "SREJ" and f.pf(modulo))):
            acknowledged = f.nr(modulo)  # an SREJ with F acknowledges below N(R) too
        if kind == "I" and pair == (sender, receiver):
            if f.ns(modulo) == top:
                top = (top + 1) % modulo
            most = max(most, (top - acknowledged) % modulo)
            info = f.info(modulo)
            data += 1
            if info in infos:
                resent += 1
            infos.add(info)
    return {"version": version, "modulo": modulo, "i_frames": data, "resent": resent, "most_outstanding": most,
            "sender": kinds.get((sender, receiver), {}), "receiver": kinds.get((receiver, sender), {}),
            "lost": sum(1 for f in frames if f.lost and {f.source, f.destination} == {sender, receiver})}
