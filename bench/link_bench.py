"""The link benchmark: the same 20,000 bytes over a connected link on the
radio lab's simulated channel, whole processes (the relay, two software
TNCs, our switch), in one run:

    link_bench.py --relay PATH --kvxswitch PATH [--rates 1200,9600] [--jobs N] [--only TEXT] [--keep DIR]
                  [--seed N] [--tx-queue-ms window|default|MS]

Cells: each bit rate, clean and with 10% of the frames lost (each frame on
its own), for (a) TNC to TNC with AX.25 v2.0, (b) TNC to TNC with v2.2,
(c) our switch (KISS backend on the first TNC) to the TNC station with
v2.2, at PACLEN 256 with window 7 and at PACLEN 512 with window 63 (v2.2)
or 7 (v2.0). Each cell is a channel of its own on loopback ports of its
own, so --jobs cells run at once. Prints, a cell a line, the seconds,
bytes a second, I frames sent again, the version the link came up with
and whether the text came exact, then the targets: (c) at least (b) in
every cell, and on a clean 9600 bit/s channel at PACLEN 512 and window 63
at least 90% of the channel's 1,200 bytes a second.
"""
import argparse
import concurrent.futures
import os
import shutil
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no compiled files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from lab_switch import LabSwitch  # noqa: E402
from link_transfer import Failure, Station, air_account, transfer  # noqa: E402
from radio_lab import LabError, RadioLab  # noqa: E402

SIZE = 20000
SENDER, RECEIVER = "W1AAA", "W2BBB"
SYSTEMS = {"a": "TNC to TNC, v2.0", "b": "TNC to TNC, v2.2", "c": "our switch to the TNC, v2.2"}


def text(size):
    """Numbered lines, so that no two I frames carry the same bytes."""
    lines, n = [], 0
    while sum(len(line) for line in lines) < size:
        n += 1
        lines.append(b"%05d the quick brown fox jumps over the lazy dog 0123456789\r" % n)
    return b"".join(lines)[:size]


class Cell:
    def __init__(self, system, rate, loss, paclen, window):
        self.system, self.rate, self.loss, self.paclen, self.window = system, rate, loss, paclen, window

    def name(self):
        return "%s-%d-%s-%d-%d" % (self.system, self.rate, "loss" if self.loss else "clean", self.paclen,
                                   self.window)

    def row(self):
        return (self.rate, self.loss, self.paclen)


def cells(rates):
    out = []
    for rate in rates:
        for loss in (0.0, 0.1):
            for paclen, window22 in ((256, 7), (512, 63)):
                out.append(Cell("a", rate, loss, paclen, 7))
                out.append(Cell("b", rate, loss, paclen, window22))
                out.append(Cell("c", rate, loss, paclen, window22))
    return out


def tx_queue_ms(cell, choice):
    """What our switch may hand its TNC ahead, in milliseconds of air: the
    TNC keys up once for what it holds, so a bound shorter than a window
    splits each window into several transmissions, each with its own TXDELAY,
    which a TNC linking for itself never pays. "window" (the default) lets a
    whole window go in one, as a station set up for one busy link would;
    "default" keeps the switch's own bound, which serves many clients fairly."""
    if choice == "default":
        return 0
    if choice != "window":
        return int(choice)
    frame_bits = (cell.paclen + 20) * 8  # addresses, control, PID, flags and FCS besides the text
    return max(100, min(600000, cell.window * frame_bits * 1000 // cell.rate + 1000))


def start_switch(cell, options, folder, near, live, note):
    """Our switch on the first TNC, its window k for v2.0 (at most 7) and
    for v2.2 (extended_window); a kvxswitch that has no extended_window key
    yet runs its own v2.2 window, which `note` then says."""
    # The station's own callsign is its host ports'; AGW clients take others.
    sizes = ["paclen = %d" % cell.paclen, "window = %d" % min(cell.window, 7)]
    port_lines = []
    queue_ms = tx_queue_ms(cell, options.tx_queue_ms)
    if queue_ms:
        port_lines.append("tx_queue_ms = %d" % queue_ms)
        note.append("tx_queue_ms %d" % queue_ms)
    for lines in (sizes + ["extended_window = %d" % cell.window], sizes):
        switch = LabSwitch(options.kvxswitch, os.path.join(folder, "switch"), "N0SW", near.kiss, cell.rate,
                           kiss_lines=lines, port_lines=port_lines)
        live.append(switch)
        try:
            switch.start()
            return switch
        except LabError as failure:
            live.remove(switch)
            if "extended_window" not in str(failure) or lines == sizes:
                raise
            note.append("kvxswitch has no extended_window: its v2.2 window is its own")
    raise LabError("unreachable")


def run_cell(cell, options, folder, seed, live):
    """The cell's figures, or its failure in words; its lab and switch are
    in `live` while they run, for a signal to end them."""
    lab = RadioLab(options.relay, folder, modem=cell.rate, loss=cell.loss, seed=seed)
    live.append(lab)
    sizes = ["PACLEN %d" % cell.paclen]
    if cell.system == "a":
        near = lab.add(SENDER, sizes + ["MAXFRAME %d" % cell.window, "V20 %s" % RECEIVER])
        far = lab.add(RECEIVER, sizes + ["MAXFRAME %d" % cell.window, "V20 %s" % SENDER])
    else:
        far_lines = sizes + ["EMAXFRAME %d" % cell.window, "MAXFRAME 7"]
        near = lab.add(SENDER if cell.system == "b" else "N0MDM", far_lines if cell.system == "b" else [])
        far = lab.add(RECEIVER, far_lines)
    switch = None
    stations = []
    note = []
    try:
        lab.start()
        caller_port = near.agw
        if cell.system == "c":
            switch = start_switch(cell, options, folder, near, live, note)
            caller_port = switch.agw
        caller, callee = Station(caller_port, SENDER, "caller"), Station(far.agw, RECEIVER, "callee")
        stations = [caller, callee]
        seconds = 1800 if cell.rate == 1200 else 600
        result = transfer(caller, callee, text(SIZE), b"", cell.paclen, seconds)
    except (LabError, Failure, OSError) as failure:
        return {"error": str(failure).splitlines()[0][:200]}
    finally:
        for s in stations:
            s.close()
        if switch:
            switch.stop()
            live.remove(switch)
        lab.stop()
        live.remove(lab)
    time.sleep(0.2)
    account = air_account(lab.frames(), SENDER, RECEIVER, sender_tnc=near.number)
    result.update(account)
    result["note"] = note
    return result


def figures(result):
    if "error" in result:
        return "not run: " + result["error"]
    def counts(side):
        return " ".join("%s %d" % (k, side[k]) for k in ("RR", "REJ", "SREJ") if side.get(k))
    return "%6.1f s %6.0f B/s %3d again %s %s (sender: %d I, at most %d out, %s; receiver: %s; %d frames lost)" % (
        result["seconds"], SIZE / result["seconds"], result["resent"], result["version"] or "?",
        "exact" if result["forward_exact"] else "NOT EXACT", result["i_frames"], result["most_outstanding"],
        counts(result["sender"]) or "no S", counts(result["receiver"]) or "no S", result["lost"]) + \
        "".join("; " + n for n in result.get("note", []))


def rate_of(result):
    return SIZE / result["seconds"] if "seconds" in result and result.get("forward_exact") else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", required=True)
    parser.add_argument("--kvxswitch", required=True)
    parser.add_argument("--rates", default="9600,1200")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--only", default="", help="run the cells whose names hold this text")
    parser.add_argument("--keep", default="", help="a folder to keep every cell's logs and frames in")
    parser.add_argument("--seed", type=int, default=0, help="another set of loss draws (each row has its own)")
    parser.add_argument("--tx-queue-ms", default="window",
                        help='our switch\'s tx_queue_ms: "window" (a whole window\'s air, the default), '
                             '"default" (the switch\'s own) or milliseconds')
    options = parser.parse_args()
    todo = [c for c in cells([int(r) for r in options.rates.split(",")]) if options.only in c.name()]
    work = options.keep or tempfile.mkdtemp(prefix="molt-link-bench.")
    results = {}
    live = []

    def end(signum, _frame):
        for process in list(live):
            process.stop()
        os._exit(128 + signum)
    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    begun = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        # One seed a row: the three systems' frames meet the same draws, in order.
        futures = {pool.submit(run_cell, c, options, os.path.join(work, c.name()),
                               100 + c.rate + int(c.loss * 100) + c.paclen + 100000 * options.seed, live): c
                   for c in todo}
        for future in concurrent.futures.as_completed(futures):
            cell = futures[future]
            results[cell.name()] = future.result()
            print("%-24s %s" % (cell.name(), figures(results[cell.name()])), flush=True)
    print("\n%d cells in %.0f s; per cell: seconds, bytes a second, I frames sent again, version, text"
          % (len(todo), time.monotonic() - begun))
    rows = []
    for c in todo:
        if c.row() not in rows:
            rows.append(c.row())
    for rate, loss, paclen in rows:
        by_system = {c.system: (c, results[c.name()]) for c in todo if c.row() == (rate, loss, paclen)}
        print("\n%d bit/s, %s, PACLEN %d" % (rate, "10% of frames lost" if loss else "clean", paclen))
        for system in "abc":
            if system in by_system:
                c, r = by_system[system]
                print("  (%s) %-28s window %-2d %s" % (system, SYSTEMS[system], c.window, figures(r)))
        if "b" in by_system and "c" in by_system:
            b, c = rate_of(by_system["b"][1]), rate_of(by_system["c"][1])
            print("  target (c) >= (b): %.0f against %.0f B/s %s" % (c, b, "met" if c > 0 and c >= b else "NOT MET"))
        if rate == 9600 and not loss and paclen == 512 and "c" in by_system:
            c = rate_of(by_system["c"][1])
            print("  target (c) >= 90%% of the channel's 1,200 B/s: %.0f B/s, %.0f%% %s"
                  % (c, c / 12, "met" if c >= 1080 else "NOT MET"))
    if not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("\nlogs and the relay's frames of every cell: %s" % work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
