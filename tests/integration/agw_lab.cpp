// The lab driver: runs one scenario of the AGW backend, in process, against
// two software TNCs on a simulated channel. The station under test (W1AAA)
// uses the backend on the near TNC; the far station (W2BBB, an echo station)
// is an AGW client of the far TNC; a third TNC (W3DIG) digipeats.
//
//   agw_lab SCENARIO --near AGWPORT --far AGWPORT --records FILE --monitor FILE
//           [--restart-command CMD]
//
//   agw_lab peer --far AGWPORT
//   agw_lab frames
//
// Scenarios: session, digipeater, incoming, monitor, restart, twoports
// (host ports 1 and 2 of one backend, each linked to its own far station on
// the far TNC: W2BBB and W4CCC, both echo stations). The monitored
// records go to FILE (hexadecimal, one per line, for the offline decoder)
// and the monitor's bytes for them to the --monitor file. Exit code 0 when
// every expectation held; a failure says what was awaited and what came.
//
// "peer" runs the far station alone, for tests of the real terminal: it
// echoes lines until its standard input ends, and obeys the lines it reads
// there: "connect CALL", "disconnect", "ui TEXT", "nodes", "netrom".
// "frames" prints, in hexadecimal, the frames that "ui hello from W2BBB",
// "nodes" and "netrom" put on the air, for the offline decoder.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "switch/agw_tnc/agw_tnc.h"
#include "switch/link/frame_builder.h"
#include "tests/integration/lab_peer.h"
#include "tests/integration/lab_steps.h"

namespace lab {
namespace {

struct Options {
    std::string scenario;
    uint16_t nearPort = 0, farPort = 0;
    std::string records, monitor, restartCommand;
};

class Lab : private LabSteps<kvx::HostPorts> {
public:
    Lab(const Options& options, FILE* records)
        : LabSteps(settings(options), records, static_cast<uint8_t>(kvx::HostLinkState::Connected), 20),
          options_(options) {}

    bool open() {
        std::string error;
        if (!peer_.open("127.0.0.1", options_.farPort, "W2BBB", error)) return fail("far station: " + error);
        if (!terminal_.start()) return fail("the backend found no switch at the near TNC");
        return await("the greeting", [&] { return has("KVX switch W1AAA"); });
    }
    void close() {
        terminal_.stop();
        peer_.close();
    }

    bool run(const std::string& scenario) {
        if (scenario == "session") return session();
        if (scenario == "digipeater") return digipeater();
        if (scenario == "incoming") return incoming();
        if (scenario == "monitor") return monitor();
        if (scenario == "restart") return restart();
        if (scenario == "twoports") return twoPorts();
        return fail("unknown scenario " + scenario);
    }

    const std::string& monitorBytes() const { return terminal_.monitorBytes(); }

private:
    static kvx::AgwSettings settings(const Options& options) {
        kvx::AgwSettings s;
        s.port = options.nearPort;
        kvx::parseCallsign("W1AAA", s.callsign);
        return s;
    }

    // ---- the scenarios ----

    bool session() {
        terminal_.sendLine("P");
        if (!await("the port list", [&] { return has("1  Port1"); })) return false;
        if (!connect("C W2BBB", "*** CONNECTED to W2BBB\r")) return false;
        if (!echo("hello lab")) return false;
        terminal_.escape();
        if (!disconnected("*** DISCONNECTED from W2BBB\r")) return false;
        if (!connect("C W2BBB", "*** CONNECTED to W2BBB\r")) return false;
        terminal_.sendLine("bye");  // the far station ends the link
        if (!disconnected("*** DISCONNECTED from W2BBB\r")) return false;
        // The station's own SABM as sent, the far station's UA as heard.
        return await("own and heard link frames in the monitor", [&] {
            return monitorHas("T W1AAA>W2BBB Port=1 <C C P>\r") && monitorHas("R W2BBB>W1AAA Port=1 <UA R F>\r");
        });
    }

    bool digipeater() {
        if (!connect("C W2BBB VIA W3DIG", "*** CONNECTED to W2BBB\r")) return false;
        if (terminal_.changes().back().info.cx != 1) return fail("CL is not the one digipeater");
        if (!echo("through the digipeater")) return false;
        terminal_.escape();
        if (!disconnected("*** DISCONNECTED from W2BBB\r")) return false;
        return await("the route in the monitor", [&] {
            return monitorHas("T W1AAA>W2BBB,W3DIG Port=1 <C C P>\r") && monitorHas("R W2BBB>W1AAA,W3DIG* Port=1");
        });
    }

    bool incoming() {
        peer_.connect("W1AAA");
        if (!await("the incoming link", [&] { return has("*** CONNECTED to W2BBB\r") && linkedWith("W2BBB"); }))
            return false;
        if (!echo("ping")) return false;
        peer_.disconnect();
        return disconnected("*** DISCONNECTED from W2BBB\r");
    }

    bool monitor() {
        peer_.sendUi("CQ", "hello from W2BBB\r");
        peer_.sendRaw(nodesBroadcast());
        peer_.sendRaw(netRomInfo());
        terminal_.sendLine("U hello from W1AAA");
        if (!await("the frames in the monitor", [&] {
                return monitorHas("R W2BBB>CQ Port=1 <UI>:\rhello from W2BBB\r") &&
                       monitorHas("R W2BBB>NODES Port=1 <UI C> NODES broadcast from BBBNOD\r") &&
                       monitorHas("  XYZNOD:W9XYZ-3 via W2BBB qlty=200\r") &&
                       monitorHas("  W2BBB to W9XYZ-3 ttl=7 cct=0102 <INFO S0 R0>:\rnetrom data\r") &&
                       monitorHas("T W1AAA>CQ Port=1 <UI>:\rhello from W1AAA");
            }))
            return false;
        terminal_.sendLine("MH");
        return await("the heard list", [&] { return has("W2BBB     port 1"); });
    }

    bool restart() {
        if (!connect("C W2BBB", "*** CONNECTED to W2BBB\r")) return false;
        std::printf("restarting the near TNC\n");
        if (std::system(options_.restartCommand.c_str()) != 0) return fail("the restart command failed");
        if (!disconnected("*** DISCONNECTED from W2BBB\r")) return false;
        const auto ready = [&] { return static_cast<kvx::AgwTnc&>(terminal_.backend().backend()).serverReady(); };
        if (!await("the backend back on the new TNC", ready, 15)) return false;
        peer_.sendUi("CQ", "after the restart\r");
        return await("monitoring again", [&] { return monitorHas("R W2BBB>CQ Port=1 <UI>:\rafter the restart\r"); });
    }

    // Host port 2 is driven here beside the terminal on port 1, with the
    // second far station on the same far TNC.
    bool twoPorts() {
        std::string error;
        if (!second_.open("127.0.0.1", options_.farPort, "W4CCC", error)) return fail("second far station: " + error);
        kvx::HostPorts& agw = terminal_.backend();
        agw.setPortFlags(kSecondPort, 2, 0x80);
        if (!awaitSecond("port 2's greeting", "KVX switch W1AAA")) return false;
        if (!connect("C W2BBB", "*** CONNECTED to W2BBB\r")) return false;
        sendSecond("C W4CCC");
        if (!awaitSecond("port 2's link up", "*** CONNECTED to W4CCC\r")) return false;
        if (!echo("on port 1")) return false;
        sendSecond("on port 2");
        if (!awaitSecond("port 2's echo", "echo: on port 2\r")) return false;
        if (has("echo: on port 2") || secondText_.find("echo: on port 1") != std::string::npos)
            return fail("an echo went to the other host port");
        agw.sessionRequest(kSecondPort, 2);
        if (!awaitSecond("port 2's link ended", "*** DISCONNECTED from W4CCC\r")) return false;
        sendSecond("C W2BBB");
        if (!awaitSecond("the refusal of a second link to W2BBB", "*** Already connected to W2BBB on another host port: end that link first\r"))
            return false;
        if (!echo("port 1 still linked")) return false;
        terminal_.escape();
        if (!disconnected("*** DISCONNECTED from W2BBB\r")) return false;
        agw.setPortFlags(kSecondPort, 0, 0);
        second_.close();
        return true;
    }
    void sendSecond(const std::string& line) {
        const std::string bytes = line + "\r";
        terminal_.backend().sendData(kSecondPort, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<uint16_t>(bytes.size()));
    }
    bool awaitSecond(const std::string& what, const std::string& text) {
        const size_t from = secondSeen_;
        const bool ok = await(what, [&] {
            uint8_t buffer[molt::kSwitchBufferSize];
            for (uint16_t n; (n = terminal_.backend().receiveData(kSecondPort, buffer, sizeof buffer)) != 0;)
                secondText_.append(reinterpret_cast<char*>(buffer), n);
            while (terminal_.backend().fetchMonitorFrame(kSecondPort, buffer) != 0) {
            }
            second_.service();
            return secondText_.find(text, from) != std::string::npos;
        });
        if (ok) secondSeen_ = secondText_.size();
        else std::printf("--- port 2 received ---\n%s\n", printable(secondText_).c_str());
        return ok;
    }

    // ---- frames the far station puts on the air ----

public:
    static std::string address(const char* text, bool top, bool last) {
        kvx::Callsign call;
        kvx::parseCallsign(text, call);
        uint8_t bytes[kvx::ax25::kAddressSize];
        kvx::ax25::encodeAddress(call, top, last, bytes);
        return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
    }
    static std::string nodesBroadcast() {
        return address("NODES", true, false) + address("W2BBB", false, true) + "\x03\xCF\xFF" "BBBNOD" +
               address("W9XYZ-3", false, false) + "XYZNOD" + address("W2BBB", false, false) + "\xC8";
    }
    // What the far TNC makes of "ui TEXT": both C bits set.
    static std::string unproto(const std::string& text) {
        return address("CQ", true, false) + address("W2BBB", true, true) + "\x03\xF0" + text + "\r";
    }
    static std::string netRomInfo() {
        return address("W9NOD", true, false) + address("W2BBB", false, true) + std::string("\x00\xCF", 2) +
               address("W2BBB", false, false) + address("W9XYZ-3", false, false) +
               std::string("\x07\x01\x02\x00\x00\x05", 6) + "netrom data\r";
    }

private:
    static constexpr uint8_t kSecondPort = 2;
    Options options_;
    LabPeer second_;
    std::string secondText_;
    size_t secondSeen_ = 0;
};

// The far station on its own, told what to do on standard input.
int runPeer(const Options& options) {
    LabPeer peer;
    std::string error;
    if (!peer.open("127.0.0.1", options.farPort, "W2BBB", error)) {
        std::fprintf(stderr, "agw_lab peer: %s\n", error.c_str());
        return 1;
    }
    std::printf("peer ready\n");
    std::string input;
    for (;;) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char chunk[512];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) break;
            input.append(chunk, static_cast<size_t>(n));
        }
        for (size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1)) {
            const std::string line = input.substr(0, nl);
            if (line.rfind("connect ", 0) == 0) peer.connect(line.substr(8));
            else if (line == "disconnect") peer.disconnect();
            else if (line.rfind("ui ", 0) == 0) peer.sendUi("CQ", line.substr(3) + "\r");
            else if (line == "nodes") peer.sendRaw(Lab::nodesBroadcast());
            else if (line == "netrom") peer.sendRaw(Lab::netRomInfo());
            std::printf("peer did: %s\n", line.c_str());
        }
        peer.service();
    }
    peer.close();
    return 0;
}

int printFrames() {
    for (const std::string& frame : {Lab::unproto("hello from W2BBB"), Lab::nodesBroadcast(), Lab::netRomInfo()}) {
        for (char c : frame) std::printf("%02X", static_cast<unsigned char>(c));
        std::printf("\n");
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: agw_lab SCENARIO --near AGWPORT --far AGWPORT --records FILE --monitor FILE "
                 "[--restart-command CMD]\n");
    return 2;
}

}  // namespace
}  // namespace lab

int main(int argc, char** argv) {
    lab::Options options;
    if (argc < 2) return lab::usage();
    options.scenario = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--near") options.nearPort = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (key == "--far") options.farPort = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (key == "--records") options.records = value;
        else if (key == "--monitor") options.monitor = value;
        else if (key == "--restart-command") options.restartCommand = value;
        else return lab::usage();
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (options.scenario == "frames") return lab::printFrames();
    if (options.scenario == "peer") return options.farPort != 0 ? lab::runPeer(options) : lab::usage();
    if (options.nearPort == 0 || options.farPort == 0 || options.records.empty() || options.monitor.empty())
        return lab::usage();

    FILE* records = std::fopen(options.records.c_str(), "w");
    if (records == nullptr) {
        std::perror(options.records.c_str());
        return 2;
    }
    auto run = std::make_unique<lab::Lab>(options, records);
    const bool ok = run->open() && run->run(options.scenario);
    run->close();
    std::fclose(records);
    if (FILE* monitor = std::fopen(options.monitor.c_str(), "w")) {
        std::fwrite(run->monitorBytes().data(), 1, run->monitorBytes().size(), monitor);
        std::fclose(monitor);
    }
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", options.scenario.c_str());
    return ok ? 0 : 1;
}
