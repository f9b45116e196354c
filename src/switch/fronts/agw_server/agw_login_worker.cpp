// The password checks' thread.
#include "switch/fronts/agw_server/agw_login_worker.h"

#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kvx {

AgwLoginWorker::AgwLoginWorker(AgwPasswords& passwords) : passwords_(passwords) {}

AgwLoginWorker::~AgwLoginWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
    for (Check& c : checks_) ::explicit_bzero(c.password, sizeof c.password);
    if (wake_ >= 0) ::close(wake_);
}

bool AgwLoginWorker::start(std::string& error) {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        error = std::string("[agw_server] cannot make the login checks' descriptor: ") + std::strerror(errno);
        return false;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        error = std::string("[agw_server] cannot start the login checks' thread: ") + e.what();
        return false;
    }
    return true;
}

bool AgwLoginWorker::submit(int client, uint32_t ticket, int penalty, std::string_view user,
                            std::string_view password) {
    // A name longer than any in the file is no user's: checked as the
    // empty one, which none has, at the same cost.
    if (user.size() > AgwPasswords::kMaxName) user = {};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == kQueue) return false;
        Check& c = checks_[(head_ + count_) % kQueue];
        c.answer = {client, ticket, penalty, false};
        c.done = false;
        c.userLength = user.size();
        if (!user.empty()) std::memcpy(c.user, user.data(), user.size());
        // A password too long for any login is checked as an empty one,
        // at the same cost, and fails.
        c.tooLong = password.size() >= sizeof c.password;
        c.passwordLength = c.tooLong ? 0 : password.size();
        if (c.passwordLength != 0) std::memcpy(c.password, password.data(), c.passwordLength);
        ++count_;
    }
    work_.notify_one();
    return true;
}

bool AgwLoginWorker::take(Answer& out) {
    // The counter only wakes the loop; the answers are looked at whatever it says.
    uint64_t ignored = 0;
    if (wake_ >= 0) {
        const ssize_t n = ::read(wake_, &ignored, sizeof ignored);
        (void)n;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0 || !checks_[head_].done) return false;
    Check& c = checks_[head_];
    out = c.answer;
    head_ = (head_ + 1) % kQueue;
    --count_;
    --next_;
    return true;
}

void AgwLoginWorker::run() {
    char user[AgwPasswords::kMaxName + 1];
    char password[256];
    for (;;) {
        size_t userLength = 0, passwordLength = 0;
        bool tooLong = false;
        int at = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stop_ || next_ < count_; });
            if (stop_) break;
            at = (head_ + next_) % kQueue;
            Check& c = checks_[at];
            userLength = c.userLength;
            passwordLength = c.passwordLength;
            tooLong = c.tooLong;
            std::memcpy(user, c.user, userLength);
            std::memcpy(password, c.password, passwordLength);
            ::explicit_bzero(c.password, sizeof c.password);
        }
        const bool good =
            passwords_.check(std::string_view(user, userLength), std::string_view(password, passwordLength)) && !tooLong;
        ::explicit_bzero(password, sizeof password);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            checks_[at].answer.good = good;
            checks_[at].done = true;
            ++next_;
        }
        // A full counter is readable all the same.
        const uint64_t one = 1;
        const ssize_t n = ::write(wake_, &one, sizeof one);
        (void)n;
    }
    ::explicit_bzero(password, sizeof password);
}

}  // namespace kvx
