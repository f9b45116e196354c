// Any settings file through the loader, and the backend table it names
// through that backend's reader, as the switch and kvxcfg read it. Checked
// besides memory safety and exceptions escaping: a refused file always gets
// a message, an accepted one none; the message is one line that names the
// file, with no control character (it goes to the operator's terminal); an
// accepted file names a known backend and keeps the simulator's stations
// apart, an AXUDP port it accepts has somewhere to send, and a KISS server it turns on listens on loopback unless the file
// allows remote clients. Files naming a password file are not read further: the fuzzer
// must not open files the input names.
//
// Inputs holding a character of U+00A1-U+0499, U+2C5E-U+3057 or
// U+FB26-U+FEFE are passed over: outside a string or comment, the TOML
// library of Debian 12 (3.3.0) tests them for whitespace with a table
// lookup that falls through to __builtin_unreachable, a fault of the
// library's own that the fuzzer would otherwise stop at every time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "switch/agw_tnc/agw_factory.h"
#include "switch/fronts/agw_server/agw_server_settings.h"
#include "switch/fronts/kiss_server/kiss_server_settings.h"
#include "switch/radios/kiss/kiss_factory.h"
#include "switch/settings/settings.h"
#include "switch/radios/sim/sim_settings.h"
#include "fuzz/printable.h"

namespace {

constexpr const char* kPath = "kvxswitch.toml";

void check(bool holds) {
    if (!holds) std::abort();
}

void checkMessage(bool ok, const std::string& error) {
    check(ok == error.empty());
    if (ok) return;
    check(error.rfind(kPath, 0) == 0);
    check(printableText(error));
}

// The characters whose whitespace test in the TOML library is undefined.
bool holdsFaultyCharacter(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : 0;
        if (length == 0 || i + length > text.size()) continue;
        unsigned long point = c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if ((point >= 0xA1 && point <= 0x499) || (point >= 0x2C5E && point <= 0x3057 && point != 0x3000) ||
            (point >= 0xFB26 && point <= 0xFEFE))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (holdsFaultyCharacter(text)) return 0;
    kvx::SwitchSettings settings;
    std::string error;
    const bool ok = kvx::parseSettings(text, kPath, settings, error);
    checkMessage(ok, error);
    if (!ok) return 0;
    check(settings.backend == "sim" || settings.backend == "agw" || settings.backend == "kiss");

    error.clear();
    if (settings.backend == "sim") {
        kvx::SimSettings sim;
        const bool simOk = kvx::readSimSettings(settings, sim, error);
        checkMessage(simOk, error);
        if (simOk) check(!(sim.board == sim.echo) && !(sim.pattern == sim.board) && !(sim.pattern == sim.echo));
    } else if (settings.backend == "kiss") {
        kvx::KissSettings kiss;
        const bool kissOk = kvx::readKissSettings(settings, kiss, error);
        checkMessage(kissOk, error);
        // An AXUDP port it accepts has somewhere to send.
        if (kissOk)
            for (const kvx::KissPortSettings& p : kiss.ports)
                if (p.kind == kvx::KissPortSettings::Kind::Udp)
                    check(!p.udp.listenHost.empty() && p.udp.listenPort != 0 &&
                          (!p.udp.peers.empty() || p.udp.hasDefaultPeer || p.udp.learn) &&
                          p.udp.peers.size() <= static_cast<size_t>(kvx::kMaxAxudpPeers));
    } else if (settings.backend == "agw" && !settings.backendTable.contains("password_file")) {
        kvx::AgwSettings agw;
        checkMessage(kvx::readAgwSettings(settings, agw, error), error);
    }
    // The KISS server has no login: one it accepts listens on loopback
    // unless the file says otherwise in so many words.
    error.clear();
    kvx::KissServerSettings kiss;
    const bool kissOk = kvx::readKissServerSettings(settings, kiss, error);
    checkMessage(kissOk, error);
    if (kissOk && kiss.enabled) check(kvx::loopbackHost(kiss.host) || kiss.allowRemote);
    return 0;
}
