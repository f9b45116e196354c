// The built-in simulator: a switch resident at the configured interrupt,
// with a simulated channel of three radio ports, a message board and an echo
// station to connect to, and other stations' traffic to monitor. Driven only
// by the monotonic clock and the seed, so the same requests at the same
// moments give the same session every time; the tick counter only stamps
// the records and the capture, so that a step of the wall clock moves no
// traffic.
//
// Requests, as this switch takes them:
//   SetPortFlags  DX nonzero attaches the host port, DX 0 detaches it; CX bit 7
//                 asks for monitor records. Returns 0, the terminal's exit code.
//   SendData      while no link is up, lines for the node command interpreter;
//                 while connected, data for the far station.
//   SessionRequest 2 disconnects (or abandons a connect); 1 means nothing here.
//   F4Request     DX 2: the next ReceiveData delivers a 200-byte raw record
//                 (0xAA 0xAA, the count of frames heard as 16 bits low byte
//                 first, then a status line, NUL-padded).
//   FetchMonitorFrame one record of the channel per request, this station's
//                 own frames with bit 7 of the port byte set.
// Every frame of the channel also goes to the capture file of the settings,
// stamped with the wall clock's date and the tick's time of day; a capture
// that fails is told once, as received data, to an attached host port that
// has no link up, after what that port has received before.
#pragma once
#include <cstdint>
#include <memory>

#include "kvxswitch/host/sim_clock.h"
#include "kvxswitch/sim/sim_session.h"
#include "kvxswitch/sim/sim_world.h"
#include "kvxswitch/sim/traffic_source.h"
#include "kvxswitch/switch_environment.h"
#include "pc/monotonic_clock.h"
#include "switch/resident_switch.h"

namespace kvx {

constexpr int kHostPorts = 64;

class SimSwitch : public molt::ResidentSwitch {
public:
    // `traffic` null: the made-up traffic of the settings.
    SimSwitch(uint8_t interrupt, const Callsign& station, const SimSettings& settings, SwitchEnvironment env,
              std::unique_ptr<TrafficSource> traffic = nullptr);

    bool readSignature(uint8_t vector, molt::SignatureOut out) override;
    uint8_t setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) override;
    void sendData(uint8_t port, const uint8_t* data, uint16_t count) override;
    uint16_t receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) override;
    molt::SwitchState getState(uint8_t port) override;
    void ackState(uint8_t port) override;
    void sessionRequest(uint8_t port, uint16_t code) override;
    molt::SessionInfo getSessionInfo(uint8_t port, molt::SessionCallsignOut callsign) override;
    uint16_t fetchMonitorFrame(uint8_t port, molt::MonitorRecordOut buffer) override;
    void f4Request(uint8_t port, uint16_t dx) override;
    molt::SwitchLosses takeLosses(uint8_t port) override;

    int radioPortCounts(molt::RadioPortCount* out, int max) override;

    bool deliveryPending() override;
    int millisecondsToNextEvent() override;

    // Bytes a host port's queue had no room for, since the start.
    uint64_t droppedBytes(uint8_t port) {
        const SimSession* s = session(port);
        return s != nullptr ? s->droppedBytes() : 0;
    }

private:
    // Runs every event due by now, in the order they are due; returns now,
    // in milliseconds of the monotonic clock.
    uint64_t advance();
    SimSession* session(uint8_t port);
    void openCapture(const CaptureSettings& settings);

    uint8_t interrupt_;
    molt::MonotonicClock& clock_;
    SimClock ticks_;  // for the stamps
    SimWorld world_;
    std::unique_ptr<TrafficSource> traffic_;
    std::unique_ptr<SimSession> sessions_[kHostPorts];
};

}  // namespace kvx
