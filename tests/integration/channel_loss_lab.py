"""The lab's channel loses single frames: bursts of UI frames sent through
one TNC's KISS port reach the other TNC's KISS port exactly as the relay
decided, frame by frame, at both bit rates.

    channel_loss_lab.py --relay PATH --folder DIR

For each modem: every frame sent is found on the air by the relay (so that
none escapes the loss); the far TNC hears exactly those the relay did not
lose for it; with a loss of 0.3 some burst loses a frame and keeps its
neighbours on both sides; and the share lost is near the one asked.
Exit code 0 when all of it held.
"""
import argparse
import os
import socket
import sys
import time

sys.dont_write_bytecode = True  # no compiled files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from agw_client import ax25_ui  # noqa: E402
from radio_lab import RadioLab  # noqa: E402

FEND, FESC = b"\xc0", b"\xdb"


def kiss_frame(frame):
    return FEND + b"\x00" + frame.replace(FESC, b"\xdb\xdd").replace(FEND, b"\xdb\xdc") + FEND


def kiss_frames(stream):
    """The data frames of a KISS byte stream, unescaped."""
    out = []
    for piece in stream.split(FEND):
        if piece[:1] == b"\x00":
            out.append(piece[1:].replace(b"\xdb\xdc", FEND).replace(b"\xdb\xdd", FESC))
    return out


def run(relay, folder, modem, bursts, size):
    lab = RadioLab(relay, folder, modem=modem, loss=0.3, seed=11)
    near, far = lab.add("W1AAA"), lab.add("W2BBB")
    lab.start()
    problems = []
    try:
        sender = socket.create_connection(("127.0.0.1", near.kiss), timeout=5)
        hearer = socket.create_connection(("127.0.0.1", far.kiss), timeout=5)
        hearer.settimeout(0.2)
        sent = []
        for b in range(bursts):
            burst = [b"burst %d frame %d " % (b, i) + bytes(range(32, 127)) for i in range(size)]
            sent += burst
            # In one write, so that the TNC sends them as one transmission.
            sender.sendall(b"".join(kiss_frame(ax25_ui("W1AAA", "CQ", info)) for info in burst))
        heard_stream = b""
        air_seconds = bursts * size * (130 * 8 / modem + 0.02) + bursts * 0.2
        deadline = time.monotonic() + air_seconds + 10

        def all_heard():  # every frame on the air, and every one kept heard
            on_air = [f for f in lab.frames() if f.sender == near.number]
            kept = [f for f in on_air if far.number not in f.lost]
            return len(on_air) >= len(sent) and len(kiss_frames(heard_stream)) >= len(kept)
        while time.monotonic() < deadline and not all_heard():
            try:
                heard_stream += hearer.recv(65536)
            except socket.timeout:
                pass
        time.sleep(0.5)  # anything more, which would be wrong
        try:
            heard_stream += hearer.recv(65536)
        except socket.timeout:
            pass
    finally:
        lab.stop()
    heard = [f[16:] for f in kiss_frames(heard_stream)]
    on_air = [f for f in lab.frames() if f.sender == near.number]
    infos = [f.info() for f in on_air]
    if infos != sent:
        problems.append("the relay found %d frames, not the %d sent in order" % (len(infos), len(sent)))
    kept = [f.info() for f in on_air if far.number not in f.lost]
    if heard != kept:
        problems.append("the far TNC heard %d frames, not the %d the relay let through:\n  heard %r\n  kept %r"
                        % (len(heard), len(kept), [h[:18] for h in heard], [k[:18] for k in kept]))
    lost_flags = [far.number in f.lost for f in on_air]
    inside = any(lost_flags[i] and not lost_flags[i - 1] and not lost_flags[i + 1]
                 for b in range(bursts) for i in range(b * size + 1, (b + 1) * size - 1))
    if not inside:
        problems.append("no frame was lost between two kept frames of its burst: %r" % lost_flags)
    share = sum(lost_flags) / max(len(lost_flags), 1)
    if not 0.1 <= share <= 0.5:
        problems.append("%.2f of the frames were lost where 0.3 was asked" % share)
    for p in problems:
        print("FAIL (%d bit/s): %s" % (modem, p))
    if problems:
        print(lab.logs())
    else:
        print("ok: %d bit/s, %d of %d frames lost, each alone, the rest heard" % (modem, sum(lost_flags), len(sent)))
    return not problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    parser.add_argument("--folder", required=True)
    options = parser.parse_args()
    ok = run(options.relay, os.path.join(options.folder, "g3ruh"), 9600, bursts=6, size=8)
    ok = run(options.relay, os.path.join(options.folder, "afsk"), 1200, bursts=3, size=6) and ok
    print("PASS: the channel loses single frames" if ok else "FAIL: the channel's loss")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
