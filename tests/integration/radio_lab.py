"""The radio lab from Python: a simulated channel (radio_relay) and the
software TNCs on it, for the link tests and the link benchmark, each lab on
loopback ports of its own so that several can run at once.

    lab = RadioLab(relay, folder, modem=9600, loss=0.1, seed=7)
    near = lab.add("N0MDM")                      # a TNC; its .agw and .kiss ports
    far = lab.add("W2BBB", ["EMAXFRAME 63"])     # more lines of its configuration
    lab.start()      # the relay first, then every TNC, each until it is ready
    lab.frames()     # what the relay found on the air (Frame), in order
    lab.stop()

The relay writes every frame it finds to FOLDER/frames.txt; Frame decodes
its addresses and control field, modulo 8 or 128 as told.
"""
import os
import random
import socket
import subprocess
import time


class LabError(Exception):
    pass


class Tnc:
    def __init__(self, number, call, lines):
        self.number, self.call, self.lines = number, call, list(lines)
        self.agw = self.kiss = self.audio = 0
        self.process = None


def reserve_ports(count):
    """`count` loopback ports free for TCP and UDP alike, each held until
    all are chosen, so that no two of them (nor of another lab started
    meanwhile in this process) are the same."""
    held, ports = [], []
    while len(ports) < count:
        # The TNC takes only ports up to 49151; below 20000 they are clear of
        # the range lab.sh draws from and of the kernel's own.
        port = random.randrange(10000, 20000)
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            tcp.bind(("0.0.0.0", port))
            udp.bind(("0.0.0.0", port))
        except OSError:
            tcp.close()
            udp.close()
            continue
        held += [tcp, udp]
        ports.append(port)
    for s in held:
        s.close()
    return ports


class RadioLab:
    def __init__(self, relay, folder, modem=9600, loss=0.0, seed=1):
        # Absolute: the TNCs run in the folder.
        self.relay, self.folder = os.path.abspath(relay), folder
        self.modem, self.loss, self.seed = modem, loss, seed
        self.tncs = []
        self.relay_process = None
        os.makedirs(folder, exist_ok=True)

    def add(self, call, lines=()):
        tnc = Tnc(len(self.tncs) + 1, call, lines)
        self.tncs.append(tnc)
        return tnc

    def path(self, name):
        return os.path.join(self.folder, name)

    def _configure(self, tnc):
        with open(self.path("tnc%d.conf" % tnc.number), "w") as f:
            # Relative: the TNC cuts an output device name at 29 characters.
            f.write("ADEVICE UDP:%d file:FILE=audio%d.fifo\n" % (tnc.audio, tnc.number))
            f.write("ARATE 48000\nACHANNELS 1\nCHANNEL 0\nMYCALL %s\nMODEM %d\n" % (tnc.call, self.modem))
            f.write("TXDELAY 10\nTXTAIL 2\nSLOTTIME 1\nPERSIST 255\n")
            f.write("AGWPORT %d\nKISSPORT %d\n" % (tnc.agw, tnc.kiss))
            for line in tnc.lines:
                f.write(line + "\n")

    def start(self, attempts=3):
        for _ in range(attempts):
            if self._start_once():
                return
            self.stop()
        raise LabError("the radio lab in %s did not start:\n%s" % (self.folder, self.logs()))

    def _start_once(self):
        ports = reserve_ports(3 * len(self.tncs))
        for i, tnc in enumerate(self.tncs):
            tnc.agw, tnc.kiss, tnc.audio = ports[3 * i:3 * i + 3]
            self._configure(tnc)
        for tnc in self.tncs:
            fifo = self.path("audio%d.fifo" % tnc.number)
            if os.path.exists(fifo):
                os.unlink(fifo)
        # Paced: each TNC's transmission takes its air time, as on a sound card.
        command = [self.relay, "--paced", "--rate", "48000", "--seconds", "3600", "--modem", str(self.modem),
                   "--loss", "%g" % self.loss, "--seed", str(self.seed), "--frames", self.path("frames.txt")]
        command += ["%s:%d" % (self.path("audio%d.fifo" % t.number), t.audio) for t in self.tncs]
        # The relay first: a TNC blocks opening a FIFO that has no reader.
        with open(self.path("relay.log"), "w") as log:
            self.relay_process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        if not self._until(lambda: all(os.path.exists(self.path("audio%d.fifo" % t.number)) for t in self.tncs), 2):
            return False
        return all(self._start_tnc(tnc) for tnc in self.tncs)

    def _start_tnc(self, tnc):
        log_path = self.path("tnc%d.log" % tnc.number)
        with open(log_path, "w") as log:
            tnc.process = subprocess.Popen(["direwolf", "-c", "tnc%d.conf" % tnc.number, "-t", "0", "-q", "hd"],
                                           cwd=self.folder, stdin=subprocess.DEVNULL, stdout=log,
                                           stderr=subprocess.STDOUT)

        def ready():
            with open(log_path, errors="replace") as f:
                log_text = f.read()
            return "Ready to accept AGW client" in log_text and "Ready to accept KISS TCP client" in log_text
        return self._until(lambda: ready() or tnc.process.poll() is not None, 10) and tnc.process.poll() is None

    @staticmethod
    def _until(done, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if done():
                return True
            time.sleep(0.05)
        return done()

    def stop(self):
        processes = [t.process for t in self.tncs if t.process] + ([self.relay_process] if self.relay_process else [])
        for p in processes:
            if p.poll() is None:
                p.terminate()
        for p in processes:
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for t in self.tncs:
            t.process = None
        self.relay_process = None

    def logs(self, lines=15):
        out = []
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".log"):
                with open(self.path(name), errors="replace") as f:
                    tail = f.read().splitlines()[-lines:]
                out.append("--- %s\n%s" % (name, "\n".join(tail)))
        return "\n".join(out)

    def frames(self):
        """Every frame the relay found, in the order they went on the air."""
        found = []
        try:
            with open(self.path("frames.txt")) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 4:
                        lost = [] if parts[2] == "-" else [int(r) for r in parts[2].split(",")]
                        found.append(Frame(float(parts[0]), int(parts[1]), lost, bytes.fromhex(parts[3])))
        except FileNotFoundError:
            pass
        return found


def call_of(field):
    base = "".join(chr(b >> 1) for b in field[:6]).strip()
    ssid = (field[6] >> 1) & 0x0F
    return base + ("-%d" % ssid if ssid else "")


class Frame:
    """A frame the relay found: when, which TNC sent it, which TNCs lost it."""

    U_KINDS = {0x2F: "SABM", 0x6F: "SABME", 0x43: "DISC", 0x0F: "DM", 0x63: "UA", 0x87: "FRMR",
               0x03: "UI", 0xAF: "XID", 0xE3: "TEST"}
    S_KINDS = {0x01: "RR", 0x05: "RNR", 0x09: "REJ", 0x0D: "SREJ"}

    def __init__(self, at, sender, lost, raw):
        self.at, self.sender, self.lost, self.raw = at, sender, lost, raw
        calls, i = [], 0
        while i + 7 <= len(raw):
            calls.append(call_of(raw[i:i + 7]))
            i += 7
            if raw[i - 1] & 0x01:
                break
        self.destination = calls[0] if calls else ""
        self.source = calls[1] if len(calls) > 1 else ""
        self.control_at = i

    def kind(self, modulo=8):
        c = self.raw[self.control_at] if self.control_at < len(self.raw) else None
        if c is None:
            return "?"
        if c & 0x01 == 0:
            return "I"
        if c & 0x03 == 0x01:
            return self.S_KINDS.get(c & 0x0F, "S?")  # the first byte of both sizes
        return self.U_KINDS.get(c & 0xEF, "U?")

    def ns(self, modulo=8):
        c = self.raw[self.control_at]
        return (c >> 1) & (0x07 if modulo == 8 else 0x7F)

    def nr(self, modulo=8):
        """N(R) of an I or S frame; P/F of an S frame in pf()."""
        if modulo == 8:
            return self.raw[self.control_at] >> 5
        return self.raw[self.control_at + 1] >> 1

    def pf(self, modulo=8):
        if modulo == 8:
            return (self.raw[self.control_at] >> 4) & 1
        return self.raw[self.control_at + 1] & 1

    def info(self, modulo=8):
        """The information field of an I or UI frame (after the PID)."""
        kind = self.kind(modulo)
        if kind == "UI":
            return self.raw[self.control_at + 2:]
        if kind == "I":
            return self.raw[self.control_at + (2 if modulo == 8 else 3):]
        return b""
