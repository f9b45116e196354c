"""Our switch in the radio lab, from Python: kvxswitch with the KISS backend
on a TNC's KISS port, serving AGW on a loopback port of its own, in a
folder of its own.

    switch = LabSwitch(kvxswitch, folder, "W1AAA", tnc.kiss, bit_rate=9600,
                       kiss_lines=["paclen = 256"], port_lines=[])
    switch.start()   # until it serves AGW; LabError with its log if it does not
    switch.agw       # the port it serves AGW on
    switch.stop()    # SIGTERM; the exit code
"""
import os
import socket
import subprocess
import time

from radio_lab import LabError, reserve_ports


class LabSwitch:
    def __init__(self, kvxswitch, folder, call, kiss_port, bit_rate, kiss_lines=(), port_lines=()):
        # Absolute: it runs in its folder.
        self.kvxswitch, self.folder, self.call = os.path.abspath(kvxswitch), folder, call
        self.kiss_port, self.bit_rate = kiss_port, bit_rate
        self.kiss_lines, self.port_lines = list(kiss_lines), list(port_lines)
        self.agw = 0
        self.process = None
        self.log_path = os.path.join(folder, "kvxswitch.log")
        os.makedirs(folder, exist_ok=True)

    def _configure(self):
        lines = ['interrupt = 0x7F', 'backend = "kiss"', 'callsign = "%s"' % self.call, '[kiss]']
        lines += self.kiss_lines
        lines += ['[[kiss.port]]', 'tcp = "127.0.0.1:%d"' % self.kiss_port, 'bit_rate = %d' % self.bit_rate]
        lines += self.port_lines
        lines += ['[resident]', 'socket = "%s"' % os.path.join(self.folder, "run", "7F"),
                  '[agw_server]', 'listen = "127.0.0.1:%d"' % self.agw]
        with open(os.path.join(self.folder, "kvxswitch.toml"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self):
        for _ in range(3):
            self.agw = reserve_ports(1)[0]
            self._configure()
            with open(self.log_path, "a") as log:
                self.process = subprocess.Popen([self.kvxswitch], cwd=self.folder, stdin=subprocess.DEVNULL,
                                                stdout=log, stderr=log)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.agw), timeout=1).close()
                    return
                except OSError:
                    time.sleep(0.05)
            self.stop()
        with open(self.log_path, errors="replace") as f:
            lines = f.read().splitlines() or ["(nothing on its standard error)"]
        raise LabError("kvxswitch did not serve AGW: %s (%s)" % (lines[-1], self.folder))

    def stop(self):
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.terminate()
        try:
            code = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.process = None
        return code
