// What a packet switch offers its host ports. Every substitute switch (the
// built-in simulator, the bridges to radio software) implements this; the
// terminal reaches it only through SwitchHost.
#pragma once
#include <cstdint>
#include <span>

#include "common/monitor/monitor_record.h"
#include "common/host/host_interface.h"
#include "common/platform/wake_source.h"

namespace molt {

constexpr uint16_t kSwitchBufferSize = 350;
constexpr int kSessionCallsignLength = 10;

// The fixed-size buffers the requests fill: the signature bytes, the far
// station's callsign, one monitor record.
using SignatureOut = std::span<uint8_t, kSignatureLength>;
using SessionCallsignOut = std::span<uint8_t, kSessionCallsignLength>;
using MonitorRecordOut = std::span<uint8_t, kMonitorFetchSize>;

struct SwitchState {
    uint16_t dx = 0;  // nonzero: the connection state has changed
    uint16_t cx = 0;  // zero: no connection
};

// The four result words of GetSessionInfo; AL, AH, BL, CL and DL are shown.
struct SessionInfo {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

// What the switch had to drop for one host port since it was last asked:
// monitor records its queue had no room for, and bytes of received data.
// The terminal tells the operator, so that nothing is lost silently.
struct SwitchLosses {
    uint32_t monitorRecords = 0;
    uint32_t receivedBytes = 0;
};

// What one radio port has carried since the switch started.
struct RadioPortCount {
    uint8_t port = 0;  // 1-based
    uint64_t heard = 0;
    uint64_t sent = 0;
};

// As a wake source, it tells the time-slice release what it waits on.
class ResidentSwitch : public WakeSource {
public:
    ~ResidentSwitch() override = default;

    // The host port this program uses, told before the presence check: a
    // switch that serves several programs claims it for this one then.
    virtual void claimHostPort(uint8_t port) { (void)port; }

    // The five bytes just ahead of the entry point of the handler at this
    // interrupt; false when nothing answers there at all.
    virtual bool readSignature(uint8_t vector, SignatureOut out) = 0;
    // After a failed presence check: the switch was there and refused this
    // program (or was not the switch it trusts), and has said why, so that
    // nothing tells the operator it was not found.
    virtual bool refusedStart() const { return false; }

    // The requests. `port` is the host port, 1 to 64.
    virtual uint8_t setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) = 0;
    virtual void sendData(uint8_t port, const uint8_t* data, uint16_t count) = 0;
    // Delivers at most `capacity` bytes; returns the count, 0 for none.
    virtual uint16_t receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) = 0;
    virtual SwitchState getState(uint8_t port) = 0;
    virtual void ackState(uint8_t port) = 0;
    virtual void sessionRequest(uint8_t port, uint16_t code) = 0;
    // Writes up to 10 characters of the far station into `callsign`.
    virtual SessionInfo getSessionInfo(uint8_t port, SessionCallsignOut callsign) = 0;
    // Fills `buffer` with one monitor record; returns nonzero if so.
    virtual uint16_t fetchMonitorFrame(uint8_t port, MonitorRecordOut buffer) = 0;
    virtual void f4Request(uint8_t port, uint16_t dx) = 0;
    // The losses since the last call, and the count starts again.
    virtual SwitchLosses takeLosses(uint8_t port) { (void)port; return {}; }
    // A mark for the received data delivered so far, and word that the data
    // up to such a mark has been drawn and, while logging, logged: a switch
    // that keeps what it delivered until then lets it go, so that text a
    // program was given and lost in a crash is not lost.
    virtual uint32_t dataMark(uint8_t port) { (void)port; return 0; }
    virtual void dataTaken(uint8_t port, uint32_t mark) { (void)port; (void)mark; }

    // For a switch that runs on its own: its upkeep (the radio read, the
    // timers run) whether or not any host port makes a request.
    virtual void upkeep() {}
    // Said once by a loop that runs upkeep() every pass before it asks the
    // host ports anything: requests then need not each run it again, which
    // for many ports asked every pass would cost their number squared.
    virtual void upkeepOncePerPass() {}
    // The frames each radio port has heard and sent, for the operator's
    // status; a switch that cannot tell gives none.
    virtual int radioPortCounts(RadioPortCount* out, int max) { (void)out; (void)max; return 0; }
};

}  // namespace molt
