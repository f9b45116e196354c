// A stand-in KISS TCP TNC on 127.0.0.1 (an ephemeral port) for the KISS
// backend's tests: a thread accepts one client at a time and keeps every
// KISS frame it is sent; the test sends the TNC's frames itself. Frames are
// taken apart here with a few lines of their own, not with the backend's
// codec, so that a fault there cannot hide itself.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    FakeKissServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeKissServer() {
        stop_ = true;
        thread_.join();
        dropClient();
        ::close(listener_);
    }

    uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    bool clientClosed() const { return clientClosed_; }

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

    void send(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client_ >= 0) ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void sendFrame(const Bytes& frame, uint8_t command = 0x00) { send(kissEncode(command, frame)); }
    void dropClient() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client_ >= 0) {
            ::shutdown(client_, SHUT_RDWR);
            ::close(client_);
        }
        client_ = -1;
    }

private:
    void run() {
        Bytes pending;
        while (!stop_) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {-1, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                p[1].fd = client_;
            }
            if (::poll(p, 2, 10) <= 0) continue;
            if (p[0].revents & POLLIN) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                dropClient();
                std::lock_guard<std::mutex> lock(mutex_);
                client_ = fd;
                ++connections_;
                clientClosed_ = false;
                pending.clear();
                continue;
            }
            if (p[1].fd < 0 || !(p[1].revents & (POLLIN | POLLHUP))) continue;
            uint8_t chunk[4096];
            const ssize_t n = ::recv(p[1].fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                clientClosed_ = true;
                dropClient();
                continue;
            }
            pending.insert(pending.end(), chunk, chunk + n);
            // Everything between two FENDs, unescaped.
            for (;;) {
                auto start = std::find(pending.begin(), pending.end(), 0xC0);
                if (start == pending.end()) break;
                auto end = std::find(start + 1, pending.end(), 0xC0);
                if (end == pending.end()) break;
                if (end - start > 1) {
                    KissFrame f;
                    f.connection = connections_;
                    f.command = *(start + 1);
                    for (auto i = start + 2; i < end; ++i) {
                        if (*i == 0xDB && i + 1 < end) {
                            ++i;
                            f.data.push_back(*i == 0xDC ? 0xC0 : 0xDB);
                        } else {
                            f.data.push_back(*i);
                        }
                    }
                    std::lock_guard<std::mutex> lock(mutex_);
                    frames_.push_back(f);
                }
                pending.erase(pending.begin(), end);
            }
        }
    }

    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> clientClosed_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<KissFrame> frames_;
    std::thread thread_;
};

}  // namespace kvxtest
