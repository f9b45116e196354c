// The station the fronts' fuzz targets serve from: a KISS backend on the
// in-memory clocks whose one radio port is a TNC on loopback that the
// target plays, so that what the fuzzer says the TNC heard reaches the
// station as a radio would deliver it.
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/kiss/kiss_codec.h"
#include "common/platform/memory_clock.h"
#include "common/platform/memory_monotonic_clock.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"
#include "tests/support/loopback_tcp.h"

namespace fuzz {

// The TNC's listening socket, made once for every run.
struct Tnc {
    Tnc() {
        listener = kvxtest::bindLoopback(port, SOCK_STREAM | SOCK_CLOEXEC);
        ::listen(listener, 16);
    }
    int listener = -1;
    uint16_t port = 0;
};

// One run's station; `up()` is false when it could not reach its TNC, and
// the run then has nothing to serve. A server over `backend->station()`
// must be declared after it, so that it goes first.
struct KissStation {
    explicit KissStation(const Tnc& tnc) {
        clock.ms = 1;
        kvx::KissSettings kiss;
        kvx::parseCallsign("W1AAA", kiss.callsign);
        kvx::KissPortSettings port;
        port.tcpPort = tnc.port;
        kiss.ports.push_back(port);
        backend = kvx::makeKissSwitch(kiss, kvx::SwitchEnvironment{ticks, clock, true});
        uint8_t signature[5];
        if (!backend->readSignature(kiss.interrupt, signature)) return;
        radio = ::accept4(tnc.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    ~KissStation() {
        backend.reset();
        if (radio >= 0) ::close(radio);
    }
    KissStation(const KissStation&) = delete;
    KissStation& operator=(const KissStation&) = delete;

    bool up() const { return radio >= 0; }
    // The TNC hears `bytes` as a frame on its KISS port 0.
    void hear(const uint8_t* bytes, size_t length) const {
        uint8_t kissFrame[kvx::kiss::encodedSizeMax(255)];
        const size_t n = kvx::kiss::encodeFrame(0, bytes, length, kissFrame, sizeof kissFrame);
        if (n > 0) ::send(radio, kissFrame, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    molt::MemoryClock ticks;
    molt::MemoryMonotonicClock clock;
    std::unique_ptr<kvx::StationSwitch> backend;
    int radio = -1;
};

}  // namespace fuzz
