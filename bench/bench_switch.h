// A switch for measuring the terminal: it can always have 350 bytes of text
// waiting, have a monitor record waiting at every request, or make one
// record available for each byte that arrives on a descriptor, so that a
// measurement knows to the microsecond when the record became available.
// It answers every other request at once and takes whatever is sent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bench/bench_text.h"
#include "common/monitor/monitor_record.h"
#include "common/host/resident_switch.h"

namespace molt::bench {

struct BenchSwitchOptions {
    bool textFlood = false;
    uint64_t textLimit = 0;   // bytes of text in all; 0 for no end
    bool monitorFlood = false;
    int recordFd = -1;        // each byte read from it makes one record available
};

class BenchSwitch : public ResidentSwitch {
public:
    explicit BenchSwitch(const BenchSwitchOptions& options) : options_(options) {}

    bool readSignature(uint8_t vector, SignatureOut out) override;
    uint8_t setPortFlags(uint8_t, uint16_t, uint16_t) override { return 0; }
    void sendData(uint8_t, const uint8_t*, uint16_t count) override { bytesSent += count; }
    uint16_t receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) override;
    SwitchState getState(uint8_t) override { return {}; }
    void ackState(uint8_t) override {}
    void sessionRequest(uint8_t, uint16_t) override {}
    SessionInfo getSessionInfo(uint8_t, SessionCallsignOut) override { return {}; }
    uint16_t fetchMonitorFrame(uint8_t port, MonitorRecordOut buffer) override;
    void f4Request(uint8_t, uint16_t) override {}

    bool deliveryPending() override;
    int descriptors(int* fds, int max) override;

    bool textDone() const { return options_.textLimit != 0 && textDelivered >= options_.textLimit; }

    uint64_t textDelivered = 0;
    uint64_t recordsDelivered = 0;
    uint64_t bytesSent = 0;

private:
    bool recordWaiting();

    BenchSwitchOptions options_;
    TextRing text_;
    static constexpr size_t kRecordBytesAtOnce = 256;
    uint64_t recordsOwed_ = 0;  // bytes read from recordFd whose records are not yet fetched
    uint32_t serial_ = 0;
};

// The text of the record made for request number `serial`, which a
// measurement looks for in what the terminal writes: ten lower-case letters.
constexpr int kMarkLength = 10;
void markText(uint32_t serial, char (&out)[kMarkLength + 1]);
// The serial whose mark the kMarkLength characters at `text` are; -1 when
// they are no mark.
int64_t markSerial(const char* text);

}  // namespace molt::bench
