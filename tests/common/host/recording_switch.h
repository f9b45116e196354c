// A resident switch for tests: it keeps every request in the order it came,
// with its arguments, and answers the requests that return something from
// queues the test fills beforehand. An empty queue answers "nothing waiting".
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/host/resident_switch.h"
#include "common/host/switch_host.h"

namespace molt::test {

class RecordingSwitch : public ResidentSwitch {
public:
    struct Request {
        SwitchOp op;
        uint8_t port = 0;
        uint16_t dx = 0;              // SetPortFlags, F4Request
        uint16_t cx = 0;              // SetPortFlags, SessionRequest code, SendData count
        std::vector<uint8_t> data;    // SendData: the bytes taken
        bool bufferZeroed = false;    // ReceiveData: the first 200 bytes were 0 on entry
        bool callsignBlank = false;   // GetSessionInfo: the 10 cells were blanks on entry
    };

    // One ReceiveData answer: these bytes, and the count reported (by default
    // the number of bytes; set larger to play a switch that overstates it).
    struct Delivery {
        std::vector<uint8_t> bytes;
        int reportedCount = -1;
    };

    struct SessionAnswer {
        std::string callsign;  // written into the header field, at most 10
        SessionInfo info;
    };

    // --- the script ---------------------------------------------------------

    void deliver(const std::string& text) { deliveries.push_back({{text.begin(), text.end()}, -1}); }
    void deliver(std::vector<uint8_t> bytes, int reportedCount = -1) {
        deliveries.push_back({std::move(bytes), reportedCount});
    }
    void queueState(uint16_t dx, uint16_t cx) { states.push_back({dx, cx}); }
    void queueSessionInfo(const std::string& callsign, SessionInfo info) {
        sessionAnswers.push_back({callsign, info});
    }
    void queueMonitorFrame(std::vector<uint8_t> record) { monitorFrames.push_back(std::move(record)); }

    std::deque<Delivery> deliveries;
    std::deque<SwitchState> states;            // empty: {0, 0}, nothing changed
    std::deque<SessionAnswer> sessionAnswers;  // empty: writes nothing, all words 0
    std::deque<std::vector<uint8_t>> monitorFrames;
    std::deque<SwitchLosses> losses;           // one a takeLosses; empty: nothing lost
    uint32_t delivered = 0;                    // data bytes delivered so far
    std::vector<uint32_t> taken;               // the marks told taken, in order

    uint8_t signatureVector = 0x7F;  // the interrupt where the signature is found
    uint8_t signature[kSignatureLength] = {'Z', 'E', 'L', 'K', 'A'};
    bool anythingAtVector = true;    // false: nothing answers at any interrupt
    bool refuses = false;            // something answers, and refuses this program
    uint8_t portFlagsResult = 0;     // what every SetPortFlags returns in AL

    // --- what happened ------------------------------------------------------

    std::vector<Request> requests;
    int lossQueries = 0;
    uint8_t lossPort = 0;

    std::vector<SwitchOp> ops() const {
        std::vector<SwitchOp> out;
        for (const Request& r : requests) out.push_back(r.op);
        return out;
    }
    // The order of requests leaving out the ones that every pass makes.
    std::vector<SwitchOp> opsExcept(std::initializer_list<SwitchOp> skip) const {
        std::vector<SwitchOp> out;
        for (const Request& r : requests)
            if (std::find(skip.begin(), skip.end(), r.op) == skip.end()) out.push_back(r.op);
        return out;
    }
    std::vector<Request> requestsOf(SwitchOp op) const {
        std::vector<Request> out;
        for (const Request& r : requests)
            if (r.op == op) out.push_back(r);
        return out;
    }
    int count(SwitchOp op) const {
        return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                              [op](const Request& r) { return r.op == op; }));
    }
    // Everything sent with SendData, in order, as one string.
    std::string sentText() const {
        std::string out;
        for (const Request& r : requests)
            if (r.op == SwitchOp::SendData) out.append(r.data.begin(), r.data.end());
        return out;
    }

    // --- ResidentSwitch -----------------------------------------------------

    bool readSignature(uint8_t vector, SignatureOut out) override {
        if (!anythingAtVector || refuses) return false;
        if (vector == signatureVector)
            std::memcpy(out.data(), signature, out.size());
        else
            std::memset(out.data(), 0, out.size());
        return true;
    }
    bool refusedStart() const override { return refuses; }

    uint8_t setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) override {
        record(SwitchOp::SetPortFlags, port, dx, cx);
        return portFlagsResult;
    }
    void sendData(uint8_t port, const uint8_t* data, uint16_t count) override {
        Request& r = record(SwitchOp::SendData, port, 0, count);
        r.data.assign(data, data + count);
    }
    uint16_t receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) override {
        Request& r = record(SwitchOp::ReceiveData, port, 0, 0);
        r.bufferZeroed = std::all_of(buffer, buffer + std::min<uint16_t>(capacity, 200),
                                     [](uint8_t b) { return b == 0; });
        if (deliveries.empty()) return 0;
        const Delivery d = std::move(deliveries.front());
        deliveries.pop_front();
        const size_t n = std::min<size_t>(d.bytes.size(), capacity);
        std::copy_n(d.bytes.begin(), n, buffer);
        delivered += static_cast<uint32_t>(n);
        return static_cast<uint16_t>(d.reportedCount >= 0 ? d.reportedCount : static_cast<int>(n));
    }
    SwitchState getState(uint8_t port) override {
        record(SwitchOp::GetState, port, 0, 0);
        if (states.empty()) return {};
        const SwitchState s = states.front();
        states.pop_front();
        return s;
    }
    void ackState(uint8_t port) override { record(SwitchOp::AckState, port, 0, 0); }
    void sessionRequest(uint8_t port, uint16_t code) override {
        record(SwitchOp::SessionRequest, port, 0, code);
    }
    // Marks are the data bytes delivered; each word of taking is kept.
    uint32_t dataMark(uint8_t) override { return delivered; }
    void dataTaken(uint8_t, uint32_t mark) override { taken.push_back(mark); }
    // Not a request of the host interface: asked every pass, so not recorded.
    SwitchLosses takeLosses(uint8_t port) override {
        ++lossQueries;
        lossPort = port;
        if (losses.empty()) return {};
        const SwitchLosses l = losses.front();
        losses.pop_front();
        return l;
    }
    SessionInfo getSessionInfo(uint8_t port, SessionCallsignOut callsign) override {
        Request& r = record(SwitchOp::GetSessionInfo, port, 0, 0);
        r.callsignBlank = std::all_of(callsign.begin(), callsign.end(), [](uint8_t b) { return b == ' '; });
        if (sessionAnswers.empty()) return {};
        const SessionAnswer a = sessionAnswers.front();
        sessionAnswers.pop_front();
        std::copy_n(a.callsign.begin(), std::min(a.callsign.size(), callsign.size()), callsign.begin());
        return a.info;
    }
    uint16_t fetchMonitorFrame(uint8_t port, MonitorRecordOut buffer) override {
        record(SwitchOp::FetchMonitorFrame, port, 0, 0);
        if (monitorFrames.empty()) return 0;
        const std::vector<uint8_t> f = std::move(monitorFrames.front());
        monitorFrames.pop_front();
        const size_t n = std::min(f.size(), buffer.size());
        std::copy_n(f.begin(), n, buffer.begin());
        return static_cast<uint16_t>(std::max<size_t>(n, 1));
    }
    void f4Request(uint8_t port, uint16_t dx) override { record(SwitchOp::F4Request, port, dx, 0); }

    bool deliveryPending() override { return !deliveries.empty() || !monitorFrames.empty(); }

private:
    Request& record(SwitchOp op, uint8_t port, uint16_t dx, uint16_t cx) {
        requests.push_back(Request{op, port, dx, cx, {}, false, false});
        return requests.back();
    }
};

}  // namespace molt::test
