// The terminal's side of the switch host interface: every request carries the
// host port, and goes to the switch resident at the configured interrupt.
#pragma once
#include <cstdint>

#include "common/host/resident_switch.h"

namespace molt {

enum class SwitchOp : uint8_t {
    SetPortFlags = 1,
    SendData = 2,
    ReceiveData = 3,
    GetState = 4,
    AckState = 5,
    SessionRequest = 6,
    GetSessionInfo = 8,
    FetchMonitorFrame = 11,
    F4Request = 12,
};

class SwitchHost {
public:
    explicit SwitchHost(ResidentSwitch& resident) : resident_(resident) {}

    void setInterrupt(uint8_t vector) { vector_ = vector; }
    void setPort(uint8_t port) {
        port_ = port;
        resident_.claimHostPort(port);
    }
    uint8_t port() const { return port_; }

    // The presence check: the signature at the handler of the interrupt.
    bool switchPresent();
    bool switchRefused() const { return resident_.refusedStart(); }

    uint8_t setPortFlags(uint16_t dx, uint16_t cx) { return resident_.setPortFlags(port_, dx, cx); }
    void sendData(const uint8_t* data, uint16_t count) { resident_.sendData(port_, data, count); }
    uint16_t receiveData(uint8_t* buffer, uint16_t capacity);
    SwitchState getState() { return resident_.getState(port_); }
    void ackState() { resident_.ackState(port_); }
    void sessionRequest(uint16_t code) { resident_.sessionRequest(port_, code); }
    SessionInfo getSessionInfo(SessionCallsignOut callsign) { return resident_.getSessionInfo(port_, callsign); }
    uint16_t fetchMonitorFrame(MonitorRecordOut buffer) { return resident_.fetchMonitorFrame(port_, buffer); }
    void f4Request(uint16_t dx) { resident_.f4Request(port_, dx); }
    SwitchLosses takeLosses() { return resident_.takeLosses(port_); }
    uint32_t dataMark() { return resident_.dataMark(port_); }
    void dataTaken(uint32_t mark) { resident_.dataTaken(port_, mark); }

private:
    ResidentSwitch& resident_;
    uint8_t vector_ = 0;
    uint8_t port_ = 0;
};

}  // namespace molt
