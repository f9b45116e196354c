"""Our switch's links with a software TNC station on the simulated channel
at 9600 bit/s: kvxswitch (the KISS backend on the first TNC, an AGW client
of its AGW server holding W1AAA) and W2BBB, an AGW client of the second
TNC, carry a text each way at once, byte for byte, on links either side
calls, with the TNC at its own defaults (AX.25 v2.2 first) or set to v2.0
for us (V20 W1AAA), on a clean channel and on one that loses a fifth of
the frames, each on its own; our switch also with its v20 list or its
noxid list naming W2BBB, and calling a second kvxswitch whose v20 list
names us, which answers our SABME with DM (we must call again with SABM).

    link_direwolf_lab.py --relay PATH --kvxswitch PATH --folder DIR [--only TEXT]

Every case: the link comes up, both texts arrive exact, the link ends on
both sides, and the air shows the version the link must have (v2.0 when
the TNC set to v2.0 calls, when our v20 list names it, when the far switch
refuses v2.2; the TNC answers SABME with UA even for a station it calls
with v2.0); a v2.2 link exchanges XID both ways (but for noxid), and a
gap in what we hear is answered with SREJ; a lossy case must have lost
frames of the link and still be exact.
Exit code 0 when every case held.
"""
import argparse
import concurrent.futures
import os
import sys

sys.dont_write_bytecode = True  # no compiled files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab_switch import LabSwitch  # noqa: E402
from link_transfer import Failure, Station, air_account, transfer  # noqa: E402
from radio_lab import LabError, RadioLab  # noqa: E402

US, FAR = "W1AAA", "W2BBB"

def every_byte(block):
    """The 256 byte values, begun at `block`: no two blocks alike, so that a
    frame sent again is told from the next one."""
    return bytes((block + i) % 256 for i in range(256))


# Every byte value, and lines: the link carries bytes, not characters.
FORWARD = b"".join(every_byte(n) for n in range(4)) + b"".join(b"line %03d from the caller\r" % n for n in range(40))
BACKWARD = b"".join(b"line %03d from the called station\r" % n for n in range(40)) + \
    b"".join(every_byte(255 - n) for n in range(4))



class Case:
    """Who calls ("us" or "far"), the far TNC's lines, our switch's lines
    in [kiss], the loss, the version the link must come up with, and
    whether each side must send an XID; with `far_switch` (its lines in
    [kiss]) the far station is a second kvxswitch on the far TNC."""

    def __init__(self, name, calls, tnc=(), ours=(), loss=0.0, version="v2.2", xid=None, far_switch=None):
        self.name, self.calls, self.tnc, self.ours, self.loss = name, calls, list(tnc), list(ours), loss
        self.far_switch = far_switch
        self.version = version
        self.xid = version == "v2.2" if xid is None else xid


CASES = [
    Case("we-call", "us"),
    Case("we-call-lossy", "us", loss=0.2),
    # V20 rules only the TNC's own calls: it answers our SABME with UA.
    Case("we-call-v20", "us", tnc=["V20 %s" % US]),
    Case("we-call-v20-lossy", "us", tnc=["V20 %s" % US], loss=0.2),
    Case("tnc-calls", "far"),
    Case("tnc-calls-lossy", "far", loss=0.2),
    # The TNC set to v2.0 for us calls with SABM.
    Case("tnc-calls-v20", "far", tnc=["V20 %s" % US], version="v2.0"),
    Case("tnc-calls-v20-lossy", "far", tnc=["V20 %s" % US], loss=0.2, version="v2.0"),
    # Our v20 list holds the TNC to v2.0 both ways, our noxid list leaves out our XID.
    Case("we-call-our-v20", "us", ours=['v20 = ["%s"]' % FAR], version="v2.0"),
    Case("tnc-calls-our-v20", "far", ours=['v20 = ["%s"]' % FAR], version="v2.0"),
    Case("we-call-our-noxid", "us", ours=['noxid = ["%s"]' % FAR], xid=False),
    # A far station that answers SABME with DM: we call again with SABM at once.
    Case("we-call-refused-v22", "us", far_switch=['v20 = ["%s"]' % US], version="v2.0"),
    Case("we-call-refused-v22-lossy", "us", far_switch=['v20 = ["%s"]' % US], loss=0.2, version="v2.0"),
]


def gap_for(frames, source, destination, tnc):
    """Whether `tnc` lost an I frame from `source` to `destination` and then
    heard a later one, after it had heard the XID in which `source` says it
    takes SREJ (before that, REJ is the answer): a gap to ask for with SREJ."""
    lost = told = False
    for f in frames:
        if f.source != source or f.destination != destination:
            continue
        if f.kind(128) == "XID" and tnc not in f.lost:
            told = True
        elif f.kind(128) == "I" and told:
            if tnc in f.lost:
                lost = True
            elif lost:
                return True
    return False


def run(case, options, seed):
    """The case's report: whether it held, and its lines."""
    name, calls, version = case.name, case.calls, case.version
    folder = os.path.join(options.folder, name)
    lab = RadioLab(options.relay, folder, modem=9600, loss=case.loss, seed=seed)
    modem = lab.add("N0MDM")
    far = lab.add(FAR if case.far_switch is None else "N0MD2", case.tnc)
    switches = []
    stations = []
    problems = []
    codes = []
    try:
        lab.start()
        # The station's own callsign is its host ports'; AGW clients take others.
        switches.append(LabSwitch(options.kvxswitch, os.path.join(folder, "switch"), "N0SW", modem.kiss, 9600,
                                  kiss_lines=case.ours))
        switches[0].start()
        far_port = far.agw
        if case.far_switch is not None:
            switches.append(LabSwitch(options.kvxswitch, os.path.join(folder, "far-switch"), "N0SW2", far.kiss,
                                      9600, kiss_lines=case.far_switch))
            switches[1].start()
            far_port = switches[1].agw
        ours, theirs = Station(switches[0].agw, US, "our AGW client"), Station(far_port, FAR, "the far client")
        stations = [ours, theirs]
        caller, callee = (ours, theirs) if calls == "us" else (theirs, ours)
        result = transfer(caller, callee, FORWARD, BACKWARD, 256, 240)
        if not result["forward_exact"]:
            problems.append("the caller's text did not arrive exact")
        if not result["backward_exact"]:
            problems.append("the called station's text did not arrive exact")
    except (LabError, Failure, OSError) as failure:
        problems.append(str(failure))
    finally:
        for s in stations:
            s.close()
        codes = [s.stop() for s in switches]
        lab.stop()
    for code in codes:
        if code not in (0, None):
            problems.append("kvxswitch ended with %s" % code)
    caller_call, callee_call = (US, FAR) if calls == "us" else (FAR, US)
    frames = lab.frames()
    account = air_account(frames, caller_call, callee_call)
    ours, theirs = (account["sender"], account["receiver"]) if calls == "us" else (account["receiver"],
                                                                                  account["sender"])
    if not problems:
        if account["version"] != version:
            problems.append("the link came up as %s, not %s" % (account["version"], version))
        if case.loss and account["lost"] == 0:
            problems.append("the channel lost none of the link's frames")
        if case.xid and not (ours.get("XID") and theirs.get("XID")):
            problems.append("no XID each way on a v2.2 link: ours %d, the TNC's %d"
                            % (ours.get("XID", 0), theirs.get("XID", 0)))
        if not case.xid and ours.get("XID"):
            problems.append("we sent %d XID frames where none was to go" % ours["XID"])
        if version == "v2.2" and gap_for(frames, FAR, US, modem.number) and not ours.get("SREJ"):
            problems.append("we lost some of the TNC's I frames after its XID and heard later ones, but sent "
                            "no SREJ")
    lines = ["FAIL %s: %s" % (name, p) for p in problems]
    if problems:
        lines.append(lab.logs())
        for switch in switches:
            with open(switch.log_path, errors="replace") as f:
                lines.append("--- %s\n" % switch.log_path + "\n".join(f.read().splitlines()[-15:]))
    else:
        lines.append("ok %s: %s, both texts exact; %d frames of the link lost, %d I frames sent again"
                     % (name, account["version"], account["lost"], account["resent"]))
    return not problems, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    parser.add_argument("--kvxswitch", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--only", default="")
    options = parser.parse_args()
    cases = [(c, 50 + i) for i, c in enumerate(CASES) if options.only in c.name]
    # A few channels at once, each on ports of its own, to keep the test short.
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        reports = list(pool.map(lambda c: run(c[0], options, c[1]), cases))
    failed = []
    for (case, _), (held, lines) in zip(cases, reports):
        print("\n".join(lines))
        if not held:
            failed.append(case.name)
    print("FAIL: %s" % ", ".join(failed) if failed else "PASS: our links with the TNC station")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
