// The terminal's side of the resident switch: a substitute switch that is
// only a client of the switch's socket. What the switch pushes (data, state,
// monitor records, losses) is kept here until the terminal's loop asks, so
// that no request waits on the socket; only SetPortFlags, at start and end,
// waits (a bounded time) for its result, which becomes the exit code.
//
// Received data is told taken (Taken) only when the terminal says it has
// drawn and logged it (dataTaken), so that the switch keeps it until then
// and a terminal killed in between loses nothing. The client's own notices
// come from a queue of their own and are never counted as the switch's.
//
// A switch that goes away is said once in the session window, an open link
// is reported as ended through the usual state change, and the socket is
// tried again on the monotonic clock, soon at first and then every
// kLongestRetryMs however long the outage, so that a switch back after an
// hour is found as quickly as one back after a second; that it is looking
// is said once. The port's flags are then made again, and the switch tells
// what the link did meanwhile.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "switch/fronts/resident/delivery_queue.h"
#include "switch/fronts/resident/record_queue.h"
#include "switch/fronts/resident/resident_settings.h"
#include "switch/fronts/resident/wire_stream.h"
#include "common/platform/monotonic_clock.h"
#include "common/host/resident_switch.h"

namespace kvx {

class ResidentClient : public molt::ResidentSwitch {
public:
    static constexpr size_t kKeptBytes = 16 * 1024;
    static constexpr size_t kKeptRecords = 64;
    static constexpr size_t kNoticeBytes = 2048;
    static constexpr int kHelloWaitMs = 2000;
    static constexpr int kReattachWaitMs = 300;
    static constexpr int kFlagsWaitMs = 1000;
    static constexpr uint64_t kFirstRetryMs = 500;
    static constexpr uint64_t kLongestRetryMs = 2000;
    static constexpr size_t kWhyLength = wire::kMaxText + 32;

    ResidentClient(const ResidentSettings& settings, molt::MonotonicClock& clock, const char* programId = "moltterm");

    void claimHostPort(uint8_t port) override { port_ = port; }
    bool readSignature(uint8_t vector, molt::SignatureOut out) override;
    bool refusedStart() const override { return refused_; }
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
    uint32_t dataMark(uint8_t port) override;
    void dataTaken(uint8_t port, uint32_t mark) override;

    bool deliveryPending() override;
    int descriptors(int* fds, int max) override;
    int millisecondsToNextEvent() override;

    bool connected() const { return stream_.isOpen(); }
    const std::string& socketPath() const { return path_; }

private:
    // Reads what the switch sent, or tries it again when due.
    void service();
    void apply(const wire::Message& m);
    void lose(const char* why);
    void reattach();
    // Untrusted: the program at the socket runs as neither the operator nor
    // [resident] switch_user, and might be anyone's fake switch.
    enum class Attempt { Welcome, Refused, Untrusted, Failed };
    // `why` gets the reason of a refusal or failure; nothing is allocated.
    Attempt connectAndGreet(const std::string& path, int waitMs, char (&why)[kWhyLength]);
    void say(const char* text);
    void sendOrLose(const wire::Message& m);

    ResidentSettings settings_;
    molt::MonotonicClock& clock_;
    std::string programId_;
    std::vector<std::string> candidates_;
    std::string path_;  // the socket the switch answered at
    uint8_t port_ = 0;
    uint8_t vector_ = 0;

    wire::WireStream stream_;
    wire::Message in_;
    wire::Message out_;
    DeliveryQueue<kKeptBytes> deliveries_;
    DeliveryQueue<kNoticeBytes> notices_;
    // Data bytes of the delivery session: received from the switch, handed
    // to the terminal, and told taken (or of an earlier session the switch
    // no longer has). told_ <= handed_ <= received_.
    uint32_t session_ = 0;
    uint64_t received_ = 0;
    uint64_t handed_ = 0;
    uint64_t told_ = 0;
    RecordQueue<kKeptRecords> records_;
    molt::SwitchLosses losses_;

    bool changed_ = false;
    uint16_t linkCx_ = 0;
    molt::SessionInfo info_;
    uint8_t callsign_[wire::kCallsignField] = {};
    uint16_t dx_ = 0, cx_ = 0;   // the flags the terminal last made
    bool flagsDone_ = false;
    uint8_t flagsResult_ = 0;

    bool refused_ = false;       // the start was refused, and said why
    bool wanted_ = false;        // found at the start, and not yet ended
    bool lostSaid_ = false;
    bool refusedSaid_ = false;
    bool lookingSaid_ = false;
    uint64_t retryAt_ = 0;
    uint64_t retryMs_ = kFirstRetryMs;
};

}  // namespace kvx
