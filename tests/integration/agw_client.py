"""An AGW client for the integration tests, written from the protocol alone.

Every AGW frame, either way, is a 36-byte little-endian header and then its
data: port (u8, three bytes unused), kind (a character, one byte unused),
PID (u8, one byte unused), call from (10 bytes, NUL-padded), call to (10
bytes), data length (u32) and a user field (u32, zero). A raw frame (kind
K) carries one byte (the port) and then the AX.25 frame without its FCS.

Clients are served together from one loop (Lab.wait), so that a far
station keeps answering while the test waits on another client.
"""
import select
import socket
import struct
import time

HEADER = struct.Struct("<B3xcxBx10s10sII")
assert HEADER.size == 36


def call_field(call):
    raw = call.encode("ascii")
    assert len(raw) <= 10, call
    return raw.ljust(10, b"\0")


def call_text(field):
    return field.split(b"\0", 1)[0].decode("ascii", "replace").strip()


def encode(kind, port=0, pid=0, call_from="", call_to="", data=b"", length=None):
    """One frame; `length` overrides the data length the header claims."""
    claimed = len(data) if length is None else length
    return HEADER.pack(port, kind.encode("ascii"), pid, call_field(call_from), call_field(call_to), claimed, 0) + data


def via_data(digipeaters):
    """The data of `v` and `V`: the count of digipeaters, then 10 bytes each."""
    return bytes([len(digipeaters)]) + b"".join(call_field(d) for d in digipeaters)


class Frame:
    def __init__(self, port, kind, pid, call_from, call_to, data):
        self.port, self.kind, self.pid = port, kind, pid
        self.call_from, self.call_to, self.data = call_from, call_to, data

    def text(self):
        return self.data.decode("latin-1")

    def __repr__(self):
        return "%s port=%d pid=%02X %s>%s %r" % (self.kind, self.port, self.pid, self.call_from, self.call_to,
                                                 self.data[:120])


def decode_one(buffer):
    """The first whole frame of a bytearray, removed from it; None if not whole."""
    if len(buffer) < HEADER.size:
        return None
    port, kind, pid, call_from, call_to, length, _user = HEADER.unpack_from(buffer)
    if len(buffer) < HEADER.size + length:
        return None
    data = bytes(buffer[HEADER.size:HEADER.size + length])
    del buffer[:HEADER.size + length]
    return Frame(port, kind.decode("latin-1"), pid, call_text(call_from), call_text(call_to), data)


# ---- AX.25 frames, for K ----

def ax25_address(call, last, bit7=False):
    base, _, ssid = call.partition("-")
    assert 1 <= len(base) <= 6, call
    shifted = bytes(ord(c) << 1 for c in base.upper().ljust(6))
    return shifted + bytes([(0x80 if bit7 else 0) | 0x60 | (int(ssid or 0) << 1) | (1 if last else 0)])


def ax25_ui(source, destination, info, digipeaters=(), pid=0xF0):
    """A UI command frame as version 2 marks it: the destination's C bit."""
    path = [destination] + [source] + list(digipeaters)
    addresses = b"".join(ax25_address(c, i == len(path) - 1, bit7=(i == 0)) for i, c in enumerate(path))
    return addresses + bytes([0x03, pid]) + info


class Ax25:
    """The addresses and control field of a frame (as K carries it)."""

    def __init__(self, frame):
        self.calls, self.repeated = [], []
        at = 0
        while at + 7 <= len(frame):
            field = frame[at:at + 7]
            base = "".join(chr(b >> 1) for b in field[:6]).strip()
            ssid = (field[6] >> 1) & 0x0F
            self.calls.append(base + ("-%d" % ssid if ssid else ""))
            self.repeated.append(bool(field[6] & 0x80))
            at += 7
            if field[6] & 0x01:
                break
        self.control = frame[at] if at < len(frame) else None
        is_i = self.control is not None and self.control & 0x01 == 0
        is_ui = self.control is not None and self.control & 0xEF == 0x03
        self.info = frame[at + 2:] if is_i or is_ui else b""
        self.destination = self.calls[0] if self.calls else ""
        self.source = self.calls[1] if len(self.calls) > 1 else ""
        self.digipeaters = self.calls[2:]
        self.digi_repeated = self.repeated[2:]

    def kind(self):
        c = self.control
        if c is None:
            return "?"
        if c & 0x01 == 0:
            return "I"
        if c & 0x03 == 0x01:
            return {0x01: "RR", 0x05: "RNR", 0x09: "REJ"}.get(c & 0x0F, "S?")
        return {0x2F: "SABM", 0x6F: "SABME", 0x43: "DISC", 0x0F: "DM", 0x63: "UA", 0x87: "FRMR",
                0x03: "UI"}.get(c & 0xEF, "U?")


class Client:
    """One TCP connection to an AGW server, and every frame it has received."""

    def __init__(self, name, port, host="127.0.0.1", receive_buffer=None):
        self.name = name
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer is not None:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(5)
        self.sock.connect((host, port))
        self.sock.settimeout(10)
        self.buffer = bytearray()
        self.frames = []
        self.closed = False  # the server ended the connection
        self.on_frame = None  # called with each frame as it arrives

    def send(self, kind, **fields):
        self.sock.sendall(encode(kind, **fields))

    def send_bytes(self, raw):
        self.sock.sendall(raw)

    def take(self):
        """Reads what has arrived (the socket is readable)."""
        try:
            chunk = self.sock.recv(65536)
        except (ConnectionResetError, BrokenPipeError):
            chunk = b""
        if not chunk:
            self.closed = True
            return
        self.buffer += chunk
        while True:
            frame = decode_one(self.buffer)
            if frame is None:
                break
            self.frames.append(frame)
            if self.on_frame is not None:
                self.on_frame(self, frame)

    def mark(self):
        return len(self.frames)

    def find(self, since=0, **want):
        """The first frame from index `since` whose fields (and `has`, a
        piece of its data) match; None when there is none yet."""
        has = want.pop("has", None)
        for frame in self.frames[since:]:
            if all(getattr(frame, k) == v for k, v in want.items()) and (has is None or has in frame.data):
                return frame
        return None

    def close(self):
        # Shut down first: a server may keep the slot of a client that
        # only closes.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.closed = True


class Failure(Exception):
    pass


class Lab:
    """The clients of a test, served together while it waits."""

    def __init__(self, seconds=30):
        self.clients = []
        self.seconds = seconds

    def add(self, client):
        self.clients.append(client)
        return client

    def pump(self, timeout):
        live = [c for c in self.clients if not c.closed]
        if not live:
            time.sleep(timeout)
            return
        readable, _, _ = select.select([c.sock for c in live], [], [], timeout)
        for c in live:
            if c.sock in readable:
                c.take()

    def wait(self, what, done, seconds=None):
        """Serves every client until done() gives a true value; returns it."""
        deadline = time.monotonic() + (self.seconds if seconds is None else seconds)
        while True:
            got = done()
            if got:
                return got
            if time.monotonic() >= deadline:
                raise Failure("timed out waiting for " + what)
            self.pump(0.02)

    def settle(self, seconds):
        """Serves every client for a while (a wait for something that must
        not come)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump(0.02)

    def close(self):
        for c in self.clients:
            if not c.closed:
                c.close()


# ---- the client's own check: its bytes against the protocol's layout ----

def self_test():
    """The header at the protocol's offsets, and AX.25 addresses as the air
    carries them; returns the failures."""
    failures = []

    def check(why, got, want):
        if got != want:
            failures.append("%s: %r, not %r" % (why, got, want))

    raw = encode("D", port=2, pid=0xF0, call_from="W1AAA-1", call_to="W2BBB", data=b"hi")
    cases = [
        ("the header and data length", len(raw), 36 + 2),
        ("port at offset 0", raw[0], 2),
        ("kind at offset 4", raw[4:5], b"D"),
        ("PID at offset 6", raw[6], 0xF0),
        ("call from at offset 8", raw[8:18], b"W1AAA-1\0\0\0"),
        ("call to at offset 18", raw[18:28], b"W2BBB\0\0\0\0\0"),
        ("data length at offset 28, little-endian", raw[28:32], b"\x02\0\0\0"),
        ("user at offset 32", raw[32:36], b"\0\0\0\0"),
        ("the unused bytes", raw[1:4] + raw[5:6] + raw[7:8], b"\0\0\0\0\0"),
        ("a claimed length", encode("K", length=0x01020304)[28:32], b"\x04\x03\x02\x01"),
        ("v's data", via_data(["W3DIG", "W4X-2"]), b"\x02W3DIG\0\0\0\0\0W4X-2\0\0\0\0\0"),
        ("an address: characters shifted, SSID and end bit",
         ax25_address("W3DIG-5", last=True), bytes([0xAE, 0x66, 0x88, 0x92, 0x8E, 0x40, 0x6B])),
    ]
    command = ax25_ui("W1AAA", "CQ", b"")
    cases.append(("a UI command: the destination's C bit, not the source's",
                  (command[6] & 0xE1, command[13] & 0xE1, command[14:]), (0xE0, 0x61, b"\x03\xF0")))
    for why, got, want in cases:
        check(why, got, want)

    buffer = bytearray(raw + raw[:10])
    frame = decode_one(buffer)
    check("a frame decoded", (frame.port, frame.kind, frame.pid, frame.call_from, frame.call_to, frame.data),
          (2, "D", 0xF0, "W1AAA-1", "W2BBB", b"hi"))
    check("what is left of the buffer", bytes(buffer), raw[:10])
    check("half a header is not a frame", decode_one(bytearray(raw[:20])), None)

    ui = Ax25(ax25_ui("W1AAA-1", "CQ", b"text", digipeaters=["W3DIG"]))
    check("a UI frame decoded", (ui.destination, ui.source, ui.digipeaters, ui.kind(), ui.info),
          ("CQ", "W1AAA-1", ["W3DIG"], "UI", b"text"))
    repeated = bytearray(ax25_ui("W1AAA", "W2BBB", b"", digipeaters=["W3DIG"]))
    repeated[20] |= 0x80  # the digipeater's has-been-repeated bit
    check("a repeated digipeater", Ax25(bytes(repeated)).digi_repeated, [True])
    for control, kind in ((0x3F, "SABM"), (0x73, "UA"), (0x53, "DISC"), (0x1F, "DM"), (0x41, "RR"), (0x10, "I")):
        frame = ax25_address("W2BBB", False, True) + ax25_address("W1AAA", True) + bytes([control])
        check("control %02X" % control, Ax25(frame).kind(), kind)
    return failures


if __name__ == "__main__":
    import sys
    problems = self_test()
    for p in problems:
        print("FAIL: " + p)
    print("FAIL: %d" % len(problems) if problems else "PASS: the AGW client's bytes")
    sys.exit(1 if problems else 0)
