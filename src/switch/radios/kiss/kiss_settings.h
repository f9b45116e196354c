// What the KISS backend is told: the station callsign, its radio ports
// (each a KISS TCP address or a serial device with its speed, and the TNC
// port nibble, with optional KISS parameters sent whenever it is opened),
// and the data link's parameters. An entry with `udp` is an AXUDP link to
// other stations instead, on the same station.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "switch/link/callsign.h"
#include "switch/link/link.h"
#include "switch/link/port_links.h"
#include "switch/capture/capture_settings.h"
#include "common/host/host_interface.h"
#include "switch/radios/axudp/axudp_settings.h"
#include "switch/radios/radio/radio_port.h"

namespace kvx {

constexpr int kMaxKissPorts = 8;
constexpr int kKissParameterUnset = -1;
constexpr uint32_t kDefaultKissBitRate = 1200;
constexpr int64_t kMinKissBitRate = 50;
constexpr int64_t kMaxKissBitRate = 1000000;

struct KissPortSettings {
    enum class Kind { Tcp, Serial, Udp };
    Kind kind = Kind::Tcp;
    std::string host = "127.0.0.1";  // Tcp
    uint16_t tcpPort = 8001;
    std::string device;              // Serial
    uint32_t speed = 9600;
    uint8_t kissPort = 0;            // the command byte's high nibble
    uint32_t bitRate = kDefaultKissBitRate;  // of the TNC's air (not `speed`, its serial line)
    uint32_t txQueueMs = kDefaultTxQueueMs;  // the air time handed to the TNC and not yet sent, at most
    int txDelay = kKissParameterUnset;  // 10 ms units, 0-255
    int persist = kKissParameterUnset;  // 0-255
    int slotTime = kKissParameterUnset; // 10 ms units, 0-255
    std::string description;         // for PORTS; made from the address when empty
    AxudpPortSettings udp;           // Udp: AX.25 over UDP to other stations
    bool ownLinks = false;           // link keys of its own, in `links`; else those of [kiss]
    PortLinkSettings links;
};

struct KissSettings {
    uint8_t interrupt = molt::kDefaultInterrupt;
    Callsign callsign;
    std::vector<KissPortSettings> ports;  // radio port N is ports[N - 1]
    ax25::LinkSettings link;
    std::vector<Callsign> v20, noxid;  // for every port: held to v2.0; not asked by XID
    std::string peersFile;             // the far stations learned to be v2.0; empty: this run only
    CaptureSettings capture;  // every frame heard and sent, when a path is given
    // How long the presence check waits for a TCP port to accept.
    int openTimeoutMs = 2000;
};

}  // namespace kvx
