// The TCP side of the stand-in servers of the backends' tests, on 127.0.0.1
// (an ephemeral port) so that no test reaches past loopback. A thread
// accepts one client at a time, a new one taking the old one's place, and
// hands on what the client sends; what the bytes mean is the server's.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/loopback_tcp.h"

namespace kvxtest {

class LoopbackListener {
public:
    // On the listener's thread: `pending` holds what the client sent and was
    // not taken yet, and the server takes the frames that are whole off its
    // front; the rest waits for more. `connection` is 1 for the first
    // client, 2 for the next...
    using Take = std::function<void(std::string& pending, int connection)>;

    explicit LoopbackListener(Take take) : take_(std::move(take)) {
        listener_ = bindLoopback(port_);
        ::listen(listener_, 4);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackListener() {
        stop_ = true;
        thread_.join();
        dropClient();
        ::close(listener_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    bool clientClosed() const { return clientClosed_; }

    void send(const void* bytes, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client_ >= 0) ::send(client_, bytes, size, MSG_NOSIGNAL);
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
        std::string pending;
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
            char chunk[4096];
            const ssize_t n = ::recv(p[1].fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                clientClosed_ = true;
                dropClient();
                continue;
            }
            pending.append(chunk, static_cast<size_t>(n));
            // Not under the lock: the server may answer from here.
            take_(pending, connections_);
        }
    }

    Take take_;
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> clientClosed_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::thread thread_;
};

}  // namespace kvxtest
