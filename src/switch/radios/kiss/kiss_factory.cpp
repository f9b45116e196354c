// Reading the [kiss] table and its [[kiss.port]] entries, and making the
// backend.
#include "switch/radios/kiss/kiss_factory.h"

#include "switch/host/host_ports.h"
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
                "description"});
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
    t.onlyKeys({"port", "window", "retries", "paclen", "t1_ms", "t2_ms", "t3_s", "version"});
    ax25::LinkSettings& link = parsed.link;
    int64_t window = link.window, retries = link.retries, paclen = static_cast<int64_t>(link.paclen);
    int64_t t1 = link.t1Ms, t2 = link.t2Ms, t3 = link.t3Ms / 1000;
    t.integer("window", 1, 7, window);
    t.integer("retries", 1, 255, retries);
    t.integer("paclen", 1, static_cast<int64_t>(ax25::kMaxInfo), paclen);
    t.integer("t1_ms", 100, 60000, t1);
    t.integer("t2_ms", 0, 10000, t2);
    t.integer("t3_s", 10, 3600, t3);
    std::string version = link.version22 ? "2.2" : "2.0";
    t.string("version", version);
    if (t.ok() && version != "2.0" && version != "2.2") t.fail("version", "must be \"2.0\" or \"2.2\"");
    link.version22 = version == "2.2";
    if (t.ok() && t2 >= t1) t.fail("t2_ms", "must be shorter than t1_ms");
    if (!t.ok()) return false;
    link.window = static_cast<int>(window);
    link.retries = static_cast<int>(retries);
    link.paclen = static_cast<size_t>(paclen);
    link.t1Ms = static_cast<uint32_t>(t1);
    link.t2Ms = static_cast<uint32_t>(t2);
    link.t3Ms = static_cast<uint32_t>(t3 * 1000);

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
