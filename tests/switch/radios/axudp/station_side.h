// One station of an AXUDP test, as a terminal's loop sees it: the kiss
// backend's host ports over its radio ports, host port 1 attached, what it
// is delivered kept, and text handed to it no faster than the far side
// takes it; and the lines of text both sides send, made so that a lost,
// doubled or reordered piece shows.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "switch/radios/axudp/axudp_port.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/station/station_switch.h"

namespace kvxtest {

inline std::string axudpTextOf(size_t length, unsigned seed) {
    std::string t;
    for (unsigned line = 0; t.size() < length; ++line) {
        t += std::to_string(seed) + ":" + std::to_string(line) + " ";
        for (unsigned i = 0; i < 40 + line % 37; ++i) t += static_cast<char>('!' + (seed + line * 7 + i * 13) % 94);
        t += '\r';
    }
    t.resize(length);
    return t;
}

class StationSide {
public:
    static constexpr uint8_t kHostPort = 1;

    StationSide(const kvx::KissSettings& s, molt::TickCounter& ticks, molt::MonotonicClock& clock)
        : host(kvx::makeKissSwitch(s, kvx::SwitchEnvironment{ticks, clock, false})) {}

    bool start() {
        uint8_t signature[5];
        if (!host->readSignature(molt::kDefaultInterrupt, signature)) return false;
        host->setPortFlags(kHostPort, 2, 0);
        return true;
    }
    // Radio port 1 when it is an AXUDP port.
    const kvx::AxudpPort* axudp() { return dynamic_cast<const kvx::AxudpPort*>(host->station().radio(1)); }
    void take() {
        uint8_t buffer[350];
        for (uint16_t n; (n = host->receiveData(kHostPort, buffer, sizeof buffer)) != 0;)
            received.append(reinterpret_cast<char*>(buffer), n);
    }
    void type(const std::string& line) {
        host->sendData(kHostPort, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()));
    }
    // Hands the host port the next pieces while the far side is at most
    // `ahead` bytes behind, so that its queue is never overrun.
    void feed(const std::string& text, size_t farHas, size_t ahead) {
        while (sent < text.size() && sent - farHas < ahead) {
            const size_t n = std::min<size_t>(text.size() - sent, 1000);
            host->sendData(kHostPort, reinterpret_cast<const uint8_t*>(text.data() + sent), static_cast<uint16_t>(n));
            sent += n;
        }
    }
    bool has(const std::string& line) const { return received.find(line) != std::string::npos; }
    // What came after the line that says the link is up.
    std::string dataAfter(const std::string& connected) const {
        const size_t at = received.find(connected);
        return at == std::string::npos ? std::string() : received.substr(at + connected.size());
    }
    size_t dataReceived(const std::string& connected) const {
        const size_t at = received.find(connected);
        return at == std::string::npos ? 0 : received.size() - at - connected.size();
    }

    std::unique_ptr<kvx::StationSwitch> host;
    std::string received;
    size_t sent = 0;
};

// The settings of a station with one AXUDP port on 127.0.0.1:`listen`
// (0: any) whose one peer is `peerCall` at 127.0.0.1:`peerPort`.
inline kvx::KissSettings axudpStation(const char* call, uint16_t listen, const char* peerCall, uint16_t peerPort) {
    kvx::KissSettings s;
    kvx::parseCallsign(call, s.callsign);
    s.link.version22 = false;  // the scripted far station speaks v2.0
    kvx::KissPortSettings p;
    p.kind = kvx::KissPortSettings::Kind::Udp;
    p.udp.listenHost = "127.0.0.1";
    p.udp.listenPort = listen;
    kvx::AxudpPeerSettings peer;
    kvx::parseCallsign(peerCall, peer.call);
    peer.host = "127.0.0.1";
    peer.port = peerPort;
    p.udp.peers.push_back(peer);
    s.ports.push_back(p);
    return s;
}

}  // namespace kvxtest
