// A stand-in AGW server on a loopback listener for the backend's
// tests: it accepts one client at a time, answers the version request
// as told, and records every frame it gets; the test sends the server's
// frames itself. Frames are taken apart here by their byte offsets, not by
// the backend's own codec, so a fault there cannot hide itself.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace kvxtest {

struct AgwMessage {
    int connection = 0;  // 1 for the first client, 2 for the next...
    uint8_t port = 0;
    char kind = 0;
    uint8_t pid = 0;
    std::string from, to;
    std::string data;
};

inline std::string agwBytes(char kind, uint8_t port, const std::string& from, const std::string& to,
                            const std::string& data, uint8_t pid = 0, int64_t lengthField = -1) {
    std::string h(36, '\0');
    h[0] = static_cast<char>(port);
    h[4] = kind;
    h[6] = static_cast<char>(pid);
    std::memcpy(&h[8], from.data(), std::min<size_t>(from.size(), 10));
    std::memcpy(&h[18], to.data(), std::min<size_t>(to.size(), 10));
    const uint32_t length = lengthField < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(lengthField);
    for (size_t i = 0; i < 4; ++i) h[28 + i] = static_cast<char>(length >> (8 * i));
    return h + data;
}

class FakeAgwServer {
public:
    enum class Answer { Version, Silent, Garbage };

    explicit FakeAgwServer(Answer answer = Answer::Version) : answer_(answer) {}

    // How the version request is answered from now on.
    void setAnswer(Answer answer) { answer_ = answer; }

    uint16_t port() const { return listener_.port(); }
    int connections() const { return listener_.connections(); }
    bool clientClosed() const { return listener_.clientClosed(); }

    std::vector<AgwMessage> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // The kinds received on one connection, in order ("RXGkm").
    std::string kinds(int connection) {
        std::string k;
        for (const AgwMessage& m : received())
            if (m.connection == connection) k += m.kind;
        return k;
    }

    void send(const std::string& bytes) { listener_.send(bytes.data(), bytes.size()); }
    void send(char kind, uint8_t port, const std::string& from, const std::string& to, const std::string& data,
              uint8_t pid = 0) {
        send(agwBytes(kind, port, from, to, data, pid));
    }
    void dropClient() { listener_.dropClient(); }

private:
    void take(std::string& buffer, int connection) {
        while (buffer.size() >= 36) {
            uint32_t length = 0;
            for (size_t i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[28 + i])) << (8 * i);
            if (buffer.size() < 36 + length) break;
            AgwMessage m;
            m.connection = connection;
            m.port = static_cast<uint8_t>(buffer[0]);
            m.kind = buffer[4];
            m.pid = static_cast<uint8_t>(buffer[6]);
            m.from = std::string(buffer.c_str() + 8, strnlen(buffer.c_str() + 8, 10));
            m.to = std::string(buffer.c_str() + 18, strnlen(buffer.c_str() + 18, 10));
            m.data = buffer.substr(36, length);
            buffer.erase(0, 36 + length);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(m);
            }
            if (m.kind == 'R' && answer_ == Answer::Version)
                send('R', 0, "", "", std::string("\xd5\x07\x00\x00\x7f\x00\x00\x00", 8));
            if (m.kind == 'R' && answer_ == Answer::Garbage) send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        }
    }

    std::atomic<Answer> answer_;
    std::mutex mutex_;
    std::vector<AgwMessage> received_;
    // Last, so that its thread has stopped before what it fills goes.
    LoopbackListener listener_{[this](std::string& pending, int connection) { take(pending, connection); }};
};

// Calls `step` until `done` holds or `ms` milliseconds have passed.
inline bool eventually(const std::function<bool()>& done, const std::function<void()>& step = [] {}, int ms = 2000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        step();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace kvxtest
