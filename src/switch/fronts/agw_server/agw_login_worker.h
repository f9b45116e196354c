// The AGW server's password checks, off the switch's loop: crypt(3) takes
// milliseconds by design, and run in the loop each guess would stall every
// other client, the host ports and the links. One thread takes the checks
// from a fixed queue and hands back the answers, which wake the loop
// through a descriptor it polls. Nothing is allocated once it runs.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "switch/fronts/agw_server/agw_passwords.h"

namespace kvx {

class AgwLoginWorker {
public:
    static constexpr int kQueue = 8;  // checks waiting or under way at once

    struct Answer {
        int client = -1;
        uint32_t ticket = 0;
        int penalty = -1;  // the address's place in the server's table
        bool good = false;
    };

    // `passwords` is used by the worker's thread alone from here on.
    explicit AgwLoginWorker(AgwPasswords& passwords);
    ~AgwLoginWorker();
    AgwLoginWorker(const AgwLoginWorker&) = delete;
    AgwLoginWorker& operator=(const AgwLoginWorker&) = delete;

    // False when the thread or its descriptor could not be made, with why.
    bool start(std::string& error);
    // False when the queue is full: the caller asks again later.
    bool submit(int client, uint32_t ticket, int penalty, std::string_view user, std::string_view password);
    // The next answer, if one has come; the descriptor is read empty first.
    bool take(Answer& out);
    // Readable while answers wait.
    int fd() const { return wake_; }

private:
    struct Check {
        Answer answer;
        bool done = false;
        bool tooLong = false;
        size_t userLength = 0, passwordLength = 0;
        char user[AgwPasswords::kMaxName + 1] = {};
        char password[256] = {};
    };

    void run();

    AgwPasswords& passwords_;
    std::mutex mutex_;
    std::condition_variable work_;
    Check checks_[kQueue];  // a ring: [head_, head_ + count_)
    int head_ = 0;
    int count_ = 0;
    int next_ = 0;  // the first not yet checked, counted from head_
    bool stop_ = false;
    int wake_ = -1;
    std::thread thread_;
};

}  // namespace kvx
