// One terminal on a host port of the resident switch, as the terminal's
// loop drives it: the presence check and the start's flags, lines sent on
// the port's link, and each pass taking what the switch pushed (received
// text, monitor records, state changes). What a test keeps of the monitor
// is its own: each record fetched is handed to `record`, each state change,
// once taken, to `changed`.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "switch/fronts/resident/resident_client.h"
#include "common/platform/monotonic_clock.h"
#include "common/host/resident_switch.h"

namespace kvx::testkit {

class ResidentTerminal {
public:
    static constexpr uint8_t kInterrupt = 0x7F;

    ResidentTerminal(const std::string& socket, uint8_t hostPort, molt::MonotonicClock& clock,
                     const char* programId = "moltterm")
        : port(hostPort) {
        ResidentSettings settings;
        settings.socket = socket;
        client = std::make_unique<ResidentClient>(settings, clock, programId);
        client->claimHostPort(port);
    }
    virtual ~ResidentTerminal() = default;
    ResidentTerminal(const ResidentTerminal&) = delete;
    ResidentTerminal& operator=(const ResidentTerminal&) = delete;

    // The terminal's start: the switch found and the port's flags made, twice
    // as the program makes them. False when no switch at interrupt 7F
    // welcomed the port with the switch's signature.
    bool start() {
        uint8_t signature[molt::kSignatureLength] = {};
        if (!client->readSignature(kInterrupt, signature)) return false;
        client->setPortFlags(port, 2, 0x80);
        client->setPortFlags(port, 2, 0x80);
        return std::memcmp(signature, "ZELKA", 5) == 0;
    }
    // A line typed in the session window: the command or text, then CR.
    void send(const std::string& line) {
        const std::string bytes = line + "\r";
        client->sessionRequest(port, 1);
        client->sendData(port, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
    }
    // ESC in the session window: the link is asked to end.
    void escape() { client->sessionRequest(port, 2); }

    // One pass of the loop: what is taken is drawn at once, and said so
    // unless `acknowledging` is off (a terminal about to be killed).
    void step() {
        uint8_t buffer[molt::kSwitchBufferSize];
        while (const uint16_t n = client->receiveData(port, buffer, sizeof buffer))
            text.append(reinterpret_cast<const char*>(buffer), n);
        if (acknowledging) client->dataTaken(port, client->dataMark(port));
        uint8_t fetched[molt::kMonitorFetchSize];
        while (client->fetchMonitorFrame(port, fetched) != 0) record(fetched);
        const molt::SwitchState state = client->getState(port);
        if (state.dx == 0) return;
        client->ackState(port);
        uint8_t call[molt::kSessionCallsignLength];
        std::memset(call, ' ', sizeof call);
        const molt::SessionInfo info = client->getSessionInfo(port, call);
        linked = state.cx != 0;
        linkState = info.ax >> 8;
        farCall.assign(reinterpret_cast<const char*>(call), sizeof call);
        ++changes;
        changed();
    }

    bool has(const std::string& s) const { return text.find(s) != std::string::npos; }
    // The far station's call as the session information gives it, without
    // the blanks that fill its field.
    std::string far() const { return farCall.substr(0, farCall.find_last_not_of(' ') + 1); }

    uint8_t port;
    std::unique_ptr<ResidentClient> client;
    std::string text;     // everything received, as it came
    bool linked = false;  // the last state change's connection word
    int linkState = 0;    // the link's state in the last session information
    std::string farCall;  // the last session information's call, its full field
    int changes = 0;      // state changes taken
    bool acknowledging = true;

protected:
    // A monitor record as fetched, kMonitorFetchSize bytes.
    virtual void record(const uint8_t* bytes) { (void)bytes; }
    virtual void changed() {}
};

}  // namespace kvx::testkit
