// Reading the [kiss] table and its [[kiss.port]] entries, and making the
// backend.
#include "switch/radios/kiss/kiss_factory.h"

#include "switch/host/host_ports.h"
#include "switch/radios/kiss/kiss_link_keys.h"
#include "switch/radios/kiss/kiss_port.h"
#include "switch/station/station.h"
#include "switch/station/station_switch.h"
#include "switch/net/host_port.h"
#include "switch/radios/axudp/axudp_port.h"
#include "switch/radios/axudp/axudp_settings_reader.h"

namespace kvx {
namespace {

constexpr int64_t kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

bool readPort(const toml::table& table, const std::string& path, KissPortSettings& out, std::string& error) {
    if (table.contains("udp")) {
        out.kind = KissPortSettings::Kind::Udp;
        return readAxudpPort(table, path, out.udp, error);
    }
    TableReader t(table, path, error);
    t.onlyKeys({"tcp", "serial", "speed", "kiss_port", "bit_rate", "tx_queue_ms", "txdelay", "persist", "slottime",
                "description", KVX_LINK_KEYS});
    std::string tcp, serial;
    int64_t speed = out.speed, kissPort = out.kissPort, bitRate = out.bitRate;
    int64_t txQueueMs = out.txQueueMs;
    int64_t txDelay = out.txDelay, persist = out.persist, slotTime = out.slotTime;
    t.string("tcp", tcp);
    t.string("serial", serial);
    t.integer("speed", 1, 4000000, speed);
    t.integer("kiss_port", 0, 15, kissPort);
    t.integer("bit_rate", kMinKissBitRate, kMaxKissBitRate, bitRate);
    t.integer("tx_queue_ms", kMinTxQueueMs, kMaxTxQueueMs, txQueueMs);
    t.integer("txdelay", 0, 255, txDelay);
    t.integer("persist", 0, 255, persist);
    t.integer("slottime", 0, 255, slotTime);
    t.string("description", out.description);
    if (!t.ok()) return false;

    if (tcp.empty() == serial.empty()) {
        if (tcp.empty() && !table.contains("tcp") && !table.contains("serial")) {
            error = settingsError(path, table.source(), "a [[kiss.port]] needs \"tcp\", \"serial\" or \"udp\"");
        } else {
            if (!tcp.empty())
                t.fail("tcp", "and \"serial\" cannot both be given");
            else
                t.fail(table.contains("serial") && serial.empty() ? "serial" : "tcp", "must not be empty");
        }
        return false;
    }
    if (!tcp.empty()) {
        if (!splitHostPort(tcp, out.host, out.tcpPort)) {
            t.fail("tcp", "must be host:port, such as 127.0.0.1:8001, not \"" + tcp + "\"");
            return false;
        }
        if (table.contains("speed")) {
            t.fail("speed", "is for a serial port only");
            return false;
        }
        out.kind = KissPortSettings::Kind::Tcp;
    } else {
        bool known = false;
        for (int64_t s : kSpeeds) known = known || s == speed;
        if (!known) {
            t.fail("speed", "must be 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200");
            return false;
        }
        out.kind = KissPortSettings::Kind::Serial;
        out.device = serial;
        out.speed = static_cast<uint32_t>(speed);
    }
    out.kissPort = static_cast<uint8_t>(kissPort);
    out.bitRate = static_cast<uint32_t>(bitRate);
    out.txQueueMs = static_cast<uint32_t>(txQueueMs);
    out.txDelay = static_cast<int>(txDelay);
    out.persist = static_cast<int>(persist);
    out.slotTime = static_cast<int>(slotTime);
    return true;
}

}  // namespace

bool readKissSettings(const SwitchSettings& settings, KissSettings& out, std::string& error) {
    KissSettings parsed;
    parsed.interrupt = settings.interrupt;
    parsed.callsign = settings.callsign;
    parsed.capture = settings.capture;
    const toml::table& table = settings.backendTable;
    TableReader t(table, settings.path, error);
    t.onlyKeys({"port", "peers_file", KVX_LINK_KEYS});
    t.string("peers_file", parsed.peersFile);
    if (!t.ok()) return false;
    if (!parsed.peersFile.empty() && parsed.peersFile.front() != '/') {
        const size_t slash = settings.path.rfind('/');
        if (slash != std::string::npos) parsed.peersFile = settings.path.substr(0, slash + 1) + parsed.peersFile;
    }
    PortLinkSettings base{parsed.link, {}, {}};
    if (!readLinkKeys(table, settings.path, base, error)) return false;
    parsed.link = base.link;
    parsed.v20 = base.v20;
    parsed.noxid = base.noxid;

    const toml::node* ports = table.get("port");
    const toml::array* list = ports != nullptr ? ports->as_array() : nullptr;
    if (ports == nullptr || (list != nullptr && list->empty())) {
        const toml::source_region& where = table.source().begin.line != 0 ? table.source() : settings.backendSource;
        error = settingsError(settings.path.empty() ? "settings" : settings.path, where,
                              "the kiss backend needs at least one [[kiss.port]] with tcp, serial or udp");
        return false;
    }
    if (list == nullptr || !list->is_array_of_tables()) {
        t.fail("port", "must be [[kiss.port]] entries");
        return false;
    }
    if (list->size() > static_cast<size_t>(kMaxKissPorts)) {
        t.fail("port", "can be given at most " + std::to_string(kMaxKissPorts) + " times");
        return false;
    }
    for (const toml::node& entry : *list) {
        KissPortSettings port;
        if (!readPort(*entry.as_table(), settings.path, port, error)) return false;
        // The port's own link keys over those of [kiss].
        if (port.kind != KissPortSettings::Kind::Udp && hasLinkKeys(*entry.as_table())) {
            port.links = base;
            port.ownLinks = true;
            if (!readLinkKeys(*entry.as_table(), settings.path, port.links, error)) return false;
        }
        for (const KissPortSettings& other : parsed.ports) {
            if (port.kind == KissPortSettings::Kind::Serial && other.kind == port.kind && other.device == port.device) {
                error = settingsError(settings.path, entry.source(), "serial device \"" + port.device +
                                                                         "\" is named by two [[kiss.port]] entries");
                return false;
            }
        }
        parsed.ports.push_back(port);
    }
    out = std::move(parsed);
    return true;
}

std::unique_ptr<Station> makeKissStation(const KissSettings& kiss, SwitchEnvironment env) {
    auto radios = std::make_unique<OwnedRadios>();
    for (size_t i = 0; i < kiss.ports.size(); ++i) {
        const uint8_t number = static_cast<uint8_t>(i + 1);
        if (kiss.ports[i].kind == KissPortSettings::Kind::Udp)
            radios->add(std::make_unique<AxudpPort>(kiss.ports[i].udp, number));
        else
            radios->add(std::make_unique<KissPort>(kiss.ports[i], number));
    }
    StationSettings station;
    station.interrupt = kiss.interrupt;
    station.callsign = kiss.callsign;
    station.link = kiss.link;
    for (const KissPortSettings& port : kiss.ports)
        station.portLinks.push_back(port.ownLinks ? port.links : PortLinkSettings{kiss.link, kiss.v20, kiss.noxid});
    station.peersFile = kiss.peersFile;
    station.capture = kiss.capture;
    station.openTimeoutMs = kiss.openTimeoutMs;
    return std::make_unique<Station>(station, std::move(radios), env);
}

}  // namespace kvx

namespace kvx {

std::unique_ptr<StationSwitch> makeKissSwitch(const KissSettings& kiss, SwitchEnvironment env) {
    return std::make_unique<StationSwitch>(makeKissStation(kiss, env), env.resident);
}

}  // namespace kvx
