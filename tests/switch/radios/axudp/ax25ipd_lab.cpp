// The driver of the ax25ipd interop test: two stations of ours, in
// process, with ax25ipd between them. W1AAA has an AXUDP port whose peer
// W2BBB is ax25ipd's UDP port; ax25ipd hands what it hears (its FCS
// checked) to the pseudo-terminal it holds in KISS, where W2BBB has a
// serial KISS port, and sends what comes back to W1AAA. W1AAA connects, text
// goes both ways at once and must arrive byte for byte, then W1AAA ends the
// link. Real clocks: ax25ipd runs in its own time.
//
//   ax25ipd_lab --pty /dev/pts/N --ax25ipd PORT --listen PORT
//
// Exit code 0 when every expectation held; what failed on standard error.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/platform/linux_monotonic_clock.h"
#include "common/platform/linux_tick_counter.h"
#include "tests/switch/radios/axudp/station_side.h"

namespace {

using kvxtest::StationSide;

bool until(StationSide& a, StationSide& b, const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        a.take();
        b.take();
        int fds[4];
        int n = a.host->descriptors(fds, 2);
        n += b.host->descriptors(fds + n, 2);
        pollfd p[4];
        for (int i = 0; i < n; ++i) p[i] = {fds[i], POLLIN, 0};
        ::poll(p, static_cast<nfds_t>(n), 10);
    }
    return true;
}

int fail(const char* what, const StationSide& a, const StationSide& b) {
    std::fprintf(stderr, "FAIL: %s\n--- W1AAA was told:\n%s\n--- W2BBB was told:\n%s\n", what,
                 a.received.substr(0, 600).c_str(), b.received.substr(0, 600).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pty;
    long ipd = 0, listen = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pty") == 0) pty = argv[i + 1];
        else if (std::strcmp(argv[i], "--ax25ipd") == 0) ipd = std::strtol(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--listen") == 0) listen = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (pty.empty() || ipd <= 0 || ipd > 65535 || listen <= 0 || listen > 65535) {
        std::fprintf(stderr, "usage: ax25ipd_lab --pty /dev/pts/N --ax25ipd PORT --listen PORT\n");
        return 2;
    }
    molt::LinuxMonotonicClock clock;
    molt::LinuxTickCounter ticks;
    StationSide a(kvxtest::axudpStation("W1AAA", static_cast<uint16_t>(listen), "W2BBB", static_cast<uint16_t>(ipd)),
                  ticks, clock);
    kvx::KissSettings overKiss;
    kvx::parseCallsign("W2BBB", overKiss.callsign);
    kvx::KissPortSettings serial;
    serial.kind = kvx::KissPortSettings::Kind::Serial;
    serial.device = pty;
    overKiss.ports.push_back(serial);
    StationSide b(overKiss, ticks, clock);
    if (!a.start()) return fail("the AXUDP station did not start", a, b);
    if (!b.start()) return fail("the station on ax25ipd's pseudo-terminal did not start", a, b);

    const std::string upAtA = "*** CONNECTED to W2BBB\r", upAtB = "*** CONNECTED to W1AAA\r";
    a.type("C W2BBB\r");
    if (!until(a, b, [&] { return a.has(upAtA) && b.has(upAtB); }, 30)) return fail("no link through ax25ipd", a, b);
    std::printf("ok: W1AAA connected to W2BBB through ax25ipd\n");

    const std::string toB = kvxtest::axudpTextOf(20000, 3), toA = kvxtest::axudpTextOf(5000, 4);
    const bool moved = until(a, b, [&] {
        a.feed(toB, b.dataReceived(upAtB), 4000);
        b.feed(toA, a.dataReceived(upAtA), 4000);
        return b.dataReceived(upAtB) >= toB.size() && a.dataReceived(upAtA) >= toA.size();
    }, 120);
    if (!moved) return fail("the text did not all arrive", a, b);
    if (b.dataAfter(upAtB) != toB) return fail("W2BBB got other text than W1AAA sent", a, b);
    if (a.dataAfter(upAtA) != toA) return fail("W1AAA got other text than W2BBB sent", a, b);
    std::printf("ok: %zu and %zu bytes arrived byte for byte\n", toB.size(), toA.size());

    a.host->sessionRequest(StationSide::kHostPort, 2);
    if (!until(a, b, [&] { return b.has("*** DISCONNECTED from W1AAA\r"); }, 30))
        return fail("the disconnect did not arrive", a, b);
    const kvx::AxudpCounts& n = a.axudp()->axudpCounts();
    if (n.badFcs != 0 || n.tooShort != 0 || n.tooLong != 0 || n.stranger != 0)
        return fail("W1AAA dropped datagrams from ax25ipd", a, b);
    std::printf("ok: the link ended, and W1AAA dropped nothing ax25ipd sent\n");
    return 0;
}
