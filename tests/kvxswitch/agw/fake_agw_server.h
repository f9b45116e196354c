// A stand-in AGW server on 127.0.0.1 (an ephemeral port) for the backend's
// tests: a thread accepts one client at a time, answers the version request
// as told, and records every frame it gets; the test sends the server's
// frames itself. Frames are taken apart here by their byte offsets, not by
// the backend's own codec, so a fault there cannot hide itself.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    for (int i = 0; i < 4; ++i) h[28 + i] = static_cast<char>(length >> (8 * i));
    return h + data;
}

class FakeAgwServer {
public:
    enum class Answer { Version, Silent, Garbage };

    explicit FakeAgwServer(Answer answer = Answer::Version) : answer_(answer) {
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
    ~FakeAgwServer() {
        stop_ = true;
        thread_.join();
        dropClient();
        ::close(listener_);
    }

    uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    bool clientClosed() const { return clientClosed_; }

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

    void send(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client_ >= 0) ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void send(char kind, uint8_t port, const std::string& from, const std::string& to, const std::string& data,
              uint8_t pid = 0) {
        send(agwBytes(kind, port, from, to, data, pid));
    }
    // The server goes away under the client.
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
        std::string buffer;
        while (!stop_) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {-1, POLLIN, 0}};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                p[1].fd = client_;
            }
            if (::poll(p, 2, 10) <= 0) continue;
            if (p[0].revents & POLLIN) {
                int fd = ::accept(listener_, nullptr, nullptr);
                dropClient();
                std::lock_guard<std::mutex> lock(mutex_);
                client_ = fd;
                ++connections_;
                clientClosed_ = false;
                buffer.clear();
                continue;
            }
            if (p[1].fd < 0 || !(p[1].revents & (POLLIN | POLLHUP))) continue;
            char chunk[4096];
            ssize_t n = ::recv(p[1].fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                clientClosed_ = true;
                dropClient();
                continue;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            while (buffer.size() >= 36) {
                uint32_t length = 0;
                for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<uint8_t>(buffer[28 + i])) << (8 * i);
                if (buffer.size() < 36 + length) break;
                AgwMessage m;
                m.connection = connections_;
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
    }

    Answer answer_;
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> clientClosed_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<AgwMessage> received_;
    std::thread thread_;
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
