// The clients of a TCP front (the AGW, KISS and web servers): a fixed table
// of places made at start-up, and the poll descriptors handed out for them
// each pass, each remembered with whom it was for, so that an answer is
// taken only by the client that still holds that descriptor.
#pragma once

#include <poll.h>

#include <cstddef>
#include <memory>

namespace kvx {

template <class Client>
class ClientTable {
public:
    // Who a descriptor handed out was for, besides a client's place.
    static constexpr int kListener = -1;
    static constexpr int kLogins = -2;

    template <class... Args>
    ClientTable(int places, const Args&... args)
        : places_(places), clients_(std::make_unique<std::unique_ptr<Client>[]>(static_cast<size_t>(places))),
          polled_(std::make_unique<int[]>(static_cast<size_t>(places) + 2)) {
        for (int i = 0; i < places; ++i) clients_[static_cast<size_t>(i)] = std::make_unique<Client>(args...);
    }

    int places() const { return places_; }
    Client& operator[](int place) { return *clients_[static_cast<size_t>(place)]; }
    const Client& operator[](int place) const { return *clients_[static_cast<size_t>(place)]; }

    int connected() const {
        int n = 0;
        for (int i = 0; i < places_; ++i) n += (*this)[i].fd >= 0;
        return n;
    }

    // One pass's descriptors: start, offer each, and the count to hand on.
    void startPoll(pollfd* out, int max) {
        out_ = out;
        max_ = max < places_ + 2 ? max : places_ + 2;
        polledCount_ = 0;
    }
    bool roomToPoll() const { return polledCount_ < max_; }
    void offer(int fd, short events, int who) {
        if (!roomToPoll()) return;
        out_[polledCount_] = {fd, events, 0};
        polled_[static_cast<size_t>(polledCount_++)] = who;
    }
    int polledCount() const { return polledCount_; }

    // Calls ready(who) for each descriptor handed out that poll found ready
    // to read, hung up or failed; a client's only while it still holds that
    // descriptor (one dropped earlier in the pass may have lost it).
    template <class Ready>
    void forEachReady(const pollfd* fds, int count, Ready ready) {
        for (int k = 0; k < count && k < polledCount_; ++k) {
            if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const int who = polled_[static_cast<size_t>(k)];
            if (who < 0)
                ready(who);
            else if (fds[k].fd >= 0 && (*this)[who].fd == fds[k].fd)
                ready(who);
        }
    }

private:
    int places_;
    std::unique_ptr<std::unique_ptr<Client>[]> clients_;
    std::unique_ptr<int[]> polled_;
    pollfd* out_ = nullptr;
    int max_ = 0;
    int polledCount_ = 0;
};

}  // namespace kvx
