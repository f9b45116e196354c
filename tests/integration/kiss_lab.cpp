// The KISS lab driver: runs one scenario of the KISS backend, in process,
// on the KISS TCP port of a software TNC on the simulated channel, against
// the lab's far station (W2BBB, an AGW client of the second TNC that echoes
// lines, speaking AX.25 v2.0 with us) and its digipeater (W3DIG). Our own
// data link does the AX.25 work; the TNC only sends and hears frames.
//
//   kiss_lab SCENARIO --kiss PORT --far AGWPORT --capture FILE --records FILE --monitor FILE
//
// Scenarios: session (echoes, a long line each way, our disconnect), farend
// (the far station ends the link), incoming (the far station calls us and
// ends it), incoming-ours (it calls us, we end it), digipeater (through
// W3DIG). Every frame heard and sent is a monitor record: the records go to
// FILE in hexadecimal for the offline decoder, the monitor's text to the
// --monitor file, and the switch writes its capture file; when tshark is
// installed, each frame of the capture as tshark decodes it must say what
// our monitor said of it. Exit code 0 when every expectation held.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "tests/integration/lab_steps.h"

namespace lab {
namespace {

struct Options {
    std::string scenario, capture, records, monitor;
    uint16_t kissPort = 0, farPort = 0;
};

// What our monitor showed of one frame, and what tshark says of it, each
// reduced to the route and the control field: "W1AAA>W2BBB,W3DIG SABM P".
struct Decoded {
    std::string ours;
    std::string theirs;
};

// "12:00:00T W1AAA>W2BBB,W3DIG* Port=1 <I C S0 R1>:" -> "W1AAA>W2BBB,W3DIG I S0 R1".
std::string reduceOurs(const std::string& shown) {
    const std::string line = shown.substr(0, shown.find('\r'));
    const size_t route = line.find(' ') + 1, port = line.find(" Port=");
    const size_t open = line.find('<'), close = line.find('>', open);
    if (route == 0 || port == std::string::npos || open == std::string::npos || close == std::string::npos)
        return "unreadable: " + line;
    std::string path = line.substr(route, port - route);
    path.erase(std::remove(path.begin(), path.end(), '*'), path.end());
    std::string out = path;
    std::string word;
    bool first = true;
    for (char c : line.substr(open + 1, close - open - 1) + " ") {
        if (c != ' ') {
            word += c;
            continue;
        }
        if (first) out += " " + std::string(word == "C" ? "SABM" : word == "D" ? "DISC" : word);
        else if (word != "C" && word != "R") out += " " + word;
        first = false;
        word.clear();
    }
    return out;
}

// One frame of `tshark -V`: "Src: ... Dst: ...", "Via N: ...", "Control field: U P, func=SABM (0x3F)".
std::string reduceTheirs(const std::string& src, const std::string& dst, const std::vector<std::string>& via,
                         const std::string& control) {
    std::string out = src + ">" + dst;
    for (const std::string& v : via) out += "," + v;
    std::string c = control.substr(0, control.rfind(" ("));
    std::string kind, pf, ns, nr;
    const size_t comma = c.find(',');
    const std::string head = c.substr(0, comma);  // "I", "U P", "S F"
    if (head.size() > 2) pf = head.substr(2);
    kind = head.substr(0, 1);
    for (size_t at = comma; at != std::string::npos && at < c.size(); at = c.find(',', at + 1)) {
        const std::string part = c.substr(at + 2, c.find(',', at + 1) - at - 2);
        if (part.rfind("func=", 0) == 0) kind = part.substr(5);
        if (part.rfind("N(S)=", 0) == 0) ns = " S" + part.substr(5);
        if (part.rfind("N(R)=", 0) == 0) nr = " R" + part.substr(5);
    }
    return out + " " + kind + (pf.empty() ? "" : " " + pf) + ns + nr;
}

// The capture as tshark decodes it, one reduced line per frame; false when
// tshark is not there.
bool tsharkReading(const std::string& capture, std::vector<std::string>& out) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) return false;
    const std::string command = "tshark -r '" + capture + "' -V 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return false;
    char line[4096];
    std::string src, dst, control;
    std::vector<std::string> via;
    bool inFrame = false;
    auto flush = [&] {
        if (inFrame) out.push_back(reduceTheirs(src, dst, via, control));
        inFrame = false;
        via.clear();
        control.clear();
    };
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string l(line);
        l.erase(l.find_last_not_of("\r\n") + 1);
        if (l.rfind("Frame ", 0) == 0) flush();
        if (l.rfind("AX.25, Src: ", 0) == 0) {
            inFrame = true;
            const size_t s = 12, d = l.find(", Dst: ");
            src = l.substr(s, d - s);
            dst = l.substr(d + 7, l.find(',', d + 7) - d - 7);
        }
        const size_t v = l.find("    Via ");
        if (inFrame && v == 0) via.push_back(l.substr(l.find(": ") + 2));
        if (inFrame && l.find("    Control field: ") == 0 && control.empty()) control = l.substr(19);
    }
    flush();
    ::pclose(p);
    return true;
}

class Lab : private LabSteps<kvx::StationSwitch> {
public:
    Lab(const Options& o, FILE* records)
        : LabSteps(settings(o), records, static_cast<uint8_t>(kvx::ax25::LinkState::Connected), 30), options_(o) {}

    bool open() {
        std::string error;
        if (!peer_.open("127.0.0.1", options_.farPort, "W2BBB", error)) return fail("far station: " + error);
        if (!terminal_.start()) return fail("the backend found no KISS TNC");
        return await("the greeting", [&] { return has("KVX switch W1AAA"); });
    }
    void close() {
        terminal_.step();  // the last records before the port closes
        terminal_.stop();
        peer_.close();
    }

    bool run(const std::string& scenario) {
        if (scenario == "session") return session();
        if (scenario == "farend") return farEnd();
        if (scenario == "incoming") return incoming(false);
        if (scenario == "incoming-ours") return incoming(true);
        if (scenario == "digipeater") return digipeater();
        return fail("unknown scenario " + scenario);
    }

    // Our monitor and tshark frame by frame, over the capture the switch wrote.
    bool compareWithTshark() {
        std::vector<std::string> theirs;
        if (!tsharkReading(options_.capture, theirs)) {
            std::printf("SKIP: tshark is not installed; the capture is not compared\n");
            return true;
        }
        const std::vector<std::string>& shown = terminal_.shown();
        if (theirs.size() != shown.size())
            return fail("tshark read " + std::to_string(theirs.size()) + " frames, the monitor showed " +
                        std::to_string(shown.size()));
        int differ = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            const std::string ours = reduceOurs(shown[i]);
            if (ours == theirs[i]) {
                std::printf("  %s\n", ours.c_str());
                continue;
            }
            std::printf("frame %zu: monitor \"%s\", tshark \"%s\"\n", i + 1, ours.c_str(), theirs[i].c_str());
            ++differ;
        }
        if (differ != 0) return fail(std::to_string(differ) + " frame(s) decoded differently");
        std::printf("ok: tshark decodes the %zu frames as the monitor does\n", shown.size());
        return true;
    }

    const std::string& monitorBytes() const { return terminal_.monitorBytes(); }

private:
    static constexpr const char* kConnected = "*** CONNECTED to W2BBB\r";
    static constexpr const char* kDisconnected = "*** DISCONNECTED from W2BBB\r";

    static kvx::KissSettings settings(const Options& o) {
        kvx::KissSettings s;
        kvx::parseCallsign("W1AAA", s.callsign);
        s.link.version22 = false;  // the monitor's text and tshark's are compared for v2.0 frames
        kvx::KissPortSettings p;
        p.host = "127.0.0.1";
        p.tcpPort = o.kissPort;
        s.ports.push_back(p);
        s.capture.path = o.capture;
        return s;
    }

    bool session() {
        terminal_.sendLine("P");
        if (!await("the port list", [&] { return has(" 1  KISS 127.0.0.1:"); })) return false;
        if (!connect("C W2BBB", kConnected)) return false;
        if (!echo("hello lab")) return false;
        // Longer than PACLEN: two I frames out, and the echo comes back longer still.
        std::string line;
        for (int i = 0; line.size() < 300; ++i) line += "line" + std::to_string(i) + " ";
        if (!echo(line)) return false;
        terminal_.escape();
        if (!disconnected(kDisconnected)) return false;
        return await("our own SABM sent and the far UA heard in the monitor", [&] {
            return monitorHas("T W1AAA>W2BBB Port=1 <C C P>\r") && monitorHas("R W2BBB>W1AAA Port=1 <UA R F>\r");
        });
    }

    bool farEnd() {
        if (!connect("C W2BBB", kConnected)) return false;
        terminal_.sendLine("bye");
        return disconnected(kDisconnected) && await("the far DISC in the monitor", [&] {
            return monitorHas("R W2BBB>W1AAA Port=1 <D C P>\r");
        });
    }

    bool incoming(bool weEnd) {
        peer_.connect("W1AAA");
        if (!await("the incoming link", [&] { return has(kConnected) && linkedWith("W2BBB"); }))
            return false;
        if (!echo("ping")) return false;
        if (weEnd)
            terminal_.escape();
        else
            peer_.disconnect();
        if (!disconnected(kDisconnected)) return false;
        return await("the far station sees the end", [&] { return !peer_.linkUp(); });
    }

    bool digipeater() {
        if (!connect("C W2BBB VIA W3DIG", kConnected)) return false;
        if (terminal_.changes().back().info.dx != 1) return fail("DL is not the one digipeater");
        if (!echo("through the digipeater")) return false;
        terminal_.escape();
        if (!disconnected(kDisconnected)) return false;
        return await("the route in the monitor", [&] {
            return monitorHas("T W1AAA>W2BBB,W3DIG Port=1 <C C P>\r") && monitorHas("R W2BBB>W1AAA,W3DIG* Port=1");
        });
    }

    Options options_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: kiss_lab SCENARIO --kiss PORT --far AGWPORT --capture FILE --records FILE --monitor FILE\n");
    return 2;
}

}  // namespace
}  // namespace lab

int main(int argc, char** argv) {
    lab::Options o;
    if (argc < 2) return lab::usage();
    o.scenario = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--kiss") o.kissPort = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (key == "--far") o.farPort = static_cast<uint16_t>(std::atoi(value.c_str()));
        else if (key == "--capture") o.capture = value;
        else if (key == "--records") o.records = value;
        else if (key == "--monitor") o.monitor = value;
        else return lab::usage();
    }
    if (o.kissPort == 0 || o.farPort == 0 || o.capture.empty() || o.records.empty() || o.monitor.empty())
        return lab::usage();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    FILE* records = std::fopen(o.records.c_str(), "w");
    if (records == nullptr) {
        std::perror(o.records.c_str());
        return 2;
    }
    auto run = std::make_unique<lab::Lab>(o, records);
    bool ok = run->open() && run->run(o.scenario);
    run->close();
    ok = ok && run->compareWithTshark();
    std::fclose(records);
    if (FILE* monitor = std::fopen(o.monitor.c_str(), "w")) {
        std::fwrite(run->monitorBytes().data(), 1, run->monitorBytes().size(), monitor);
        std::fclose(monitor);
    }
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", o.scenario.c_str());
    return ok ? 0 : 1;
}
