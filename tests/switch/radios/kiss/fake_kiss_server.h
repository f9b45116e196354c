// A stand-in KISS TCP TNC on a loopback listener for the KISS
// backend's tests: it accepts one client at a time and keeps every
// KISS frame it is sent; the test sends the TNC's frames itself. Frames are
// taken apart here with a few lines of their own, not with the backend's
// codec, so that a fault there cannot hide itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace kvxtest {

using Bytes = std::vector<uint8_t>;

struct KissFrame {
    int connection = 0;  // 1 for the first client, 2 for the next...
    uint8_t command = 0;
    Bytes data;
};

inline Bytes kissEncode(uint8_t command, const Bytes& data) {
    Bytes out{0xC0};
    auto put = [&](uint8_t b) {
        if (b == 0xC0) out.insert(out.end(), {0xDB, 0xDC});
        else if (b == 0xDB) out.insert(out.end(), {0xDB, 0xDD});
        else out.push_back(b);
    };
    put(command);
    for (uint8_t b : data) put(b);
    out.push_back(0xC0);
    return out;
}

class FakeKissServer {
public:
    uint16_t port() const { return listener_.port(); }
    int connections() const { return listener_.connections(); }
    bool clientClosed() const { return listener_.clientClosed(); }

    std::vector<KissFrame> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    // The data frames (command low nibble 0) of every connection.
    std::vector<Bytes> dataFrames() {
        std::vector<Bytes> out;
        for (const KissFrame& f : frames())
            if ((f.command & 0x0F) == 0) out.push_back(f.data);
        return out;
    }

    void send(const Bytes& bytes) { listener_.send(bytes.data(), bytes.size()); }
    void sendFrame(const Bytes& frame, uint8_t command = 0x00) { send(kissEncode(command, frame)); }
    void dropClient() { listener_.dropClient(); }

private:
    // Everything between two FENDs, unescaped.
    void take(std::string& pending, int connection) {
        for (;;) {
            const size_t start = pending.find('\xC0');
            if (start == std::string::npos) break;
            const size_t end = pending.find('\xC0', start + 1);
            if (end == std::string::npos) break;
            if (end - start > 1) {
                KissFrame f;
                f.connection = connection;
                f.command = static_cast<uint8_t>(pending[start + 1]);
                for (size_t i = start + 2; i < end; ++i) {
                    const uint8_t b = static_cast<uint8_t>(pending[i]);
                    if (b == 0xDB && i + 1 < end) {
                        ++i;
                        f.data.push_back(static_cast<uint8_t>(pending[i]) == 0xDC ? 0xC0 : 0xDB);
                    } else {
                        f.data.push_back(b);
                    }
                }
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(f);
            }
            pending.erase(0, end);
        }
    }

    std::mutex mutex_;
    std::vector<KissFrame> frames_;
    // Last, so that its thread has stopped before what it fills goes.
    LoopbackListener listener_{[this](std::string& pending, int connection) { take(pending, connection); }};
};

}  // namespace kvxtest
