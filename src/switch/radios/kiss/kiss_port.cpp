// Opening, reading, writing and reopening a KISS TNC connection.
#include "switch/radios/kiss/kiss_port.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kvx {
namespace {

constexpr int kChunksPerService = 8;  // bounds the work of one request
constexpr size_t kHdlcOverhead = 4;   // the flags and the FCS the TNC puts around each frame

struct Speed {
    uint32_t bits;
    speed_t constant;
};
constexpr Speed kSpeeds[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                             {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string describe(const KissPortSettings& s) {
    if (s.kind == KissPortSettings::Kind::Serial) return s.device + " " + std::to_string(s.speed) + " bd";
    const bool v6 = s.host.find(':') != std::string::npos;
    return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.tcpPort);
}

}  // namespace

KissPort::KissPort(const KissPortSettings& settings, uint8_t number, Resolver* resolver)
    : RadioPort(number), settings_(settings), name_(describe(settings)), tcp_(resolver) {
    if (tcp()) tcp_.setServer(settings_.host, settings_.tcpPort);
}

// ---- opening ----

bool KissPort::start(std::string& error) {
    close();
    if (!tcp()) return startSerial(error);
    if (!tcp_.start(error)) return false;
    state_ = tcp_.isOpen() ? State::Open : State::Connecting;
    return true;
}

bool KissPort::startSerial(std::string& error) {
    speed_t speed = 0;
    for (const Speed& s : kSpeeds)
        if (s.bits == settings_.speed) speed = s.constant;
    if (speed == 0) {
        error = "unsupported speed " + std::to_string(settings_.speed);
        return false;
    }
    fd_ = ::open(settings_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error = reason("open");
        return false;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        error = "not a serial device (" + reason("tcgetattr") + ")";
        close();
        return false;
    }
    // Raw bytes, 8 data bits, no parity, one stop bit, no flow control.
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN 0 a read of nothing returns 0, which is also how a device
    // that hung up reads; with VMIN 1 and O_NONBLOCK nothing is EAGAIN.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        error = reason("tcsetattr");
        close();
        return false;
    }
    state_ = State::Open;
    return true;
}

bool KissPort::finishConnect(int timeoutMs, std::string& error) {
    if (state_ != State::Connecting) return state_ == State::Open;
    if (!tcp_.progress(timeoutMs, error)) {
        close();
        return false;
    }
    if (tcp_.isOpen()) state_ = State::Open;
    return true;
}

void KissPort::becomeOpen(RadioEvents* events) {
    decoder_.reset();
    sendLength_ = 0;
    backoffMs_ = 0;
    queueParameter(kiss::Command::TxDelay, settings_.txDelay);
    queueParameter(kiss::Command::Persist, settings_.persist);
    queueParameter(kiss::Command::SlotTime, settings_.slotTime);
    const bool again = outage_;
    outage_ = false;
    if (events != nullptr) events->radioOpened(*this, again);
}

bool KissPort::openNow(int timeoutMs, std::string& error) {
    if (!start(error)) return false;
    if (!finishConnect(timeoutMs, error)) return false;
    if (state_ != State::Open) {
        close();
        error = "no answer to the connect";
        return false;
    }
    becomeOpen(nullptr);
    std::string why;
    flush(why);
    return true;
}

void KissPort::want(bool wanted, uint64_t nowMs) {
    if (wanted && !wanted_ && state_ == State::Closed) nextAttemptMs_ = nowMs;
    wanted_ = wanted;
    if (!wanted) close();
}

// ---- upkeep ----

void KissPort::service(uint64_t nowMs, RadioEvents& events, bool read) {
    nowMs_ = nowMs;
    if (!wanted_) return;
    std::string error;
    if (state_ == State::Closed) {
        if (nowMs < nextAttemptMs_) return;
        if (!start(error)) return fail(nowMs, error, events);
        if (state_ == State::Open) becomeOpen(&events);
    }
    if (state_ == State::Connecting) {
        if (!finishConnect(0, error)) return fail(nowMs, error, events);
        if (state_ != State::Open) return;
        becomeOpen(&events);
    }
    events_ = &events;
    const bool readOk = !read || readSome(error);
    events_ = nullptr;
    if (!readOk) return fail(nowMs, error, events);
    if (!flush(error)) return fail(nowMs, error, events);
}

bool KissPort::readSome(std::string& error) {
    for (int i = 0; i < kChunksPerService && state_ == State::Open; ++i) {
        const ssize_t n = ::read(fd(), chunk_, sizeof chunk_);
        if (n > 0) {
            decoder_.feed(chunk_, static_cast<size_t>(n), *this);
            // A short read took all there was: asking again would only be
            // told so.
            if (static_cast<size_t>(n) < sizeof chunk_) return true;
            continue;
        }
        if (n == 0) {
            error = tcp() ? "the TNC closed the connection" : "the device hung up";
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR) continue;
        error = reason("read");
        return false;
    }
    return true;
}

void KissPort::kissFrame(uint8_t command, const uint8_t* data, size_t length) {
    const bool dataFrame = (command & 0x0F) == static_cast<uint8_t>(kiss::Command::Data);
    if (!dataFrame || (command >> 4) != settings_.kissPort || events_ == nullptr) {
        ++other_;
        return;
    }
    events_->radioFrame(*this, data, length);
}

void KissPort::fail(uint64_t nowMs, const std::string& why, RadioEvents& events) {
    close();
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(2 * backoffMs_, kMaxBackoffMs);
    nextAttemptMs_ = nowMs + backoffMs_;
    if (!outage_) {
        outage_ = true;
        events.radioLost(*this, why);
    }
}

uint64_t KissPort::nextDueMs(uint64_t nowMs) const {
    if (!wanted_) return kNever;
    switch (state_) {
        case State::Closed: return std::max(nowMs, nextAttemptMs_);
        case State::Connecting: return nowMs + kBusyPollMs;
        case State::Open: return sendPending() ? nowMs + kBusyPollMs : kNever;
    }
    return kNever;
}

// ---- the bound on air time handed on ----

uint64_t KissPort::airMs(size_t bytes) const {
    const uint64_t rate = std::max<uint32_t>(settings_.bitRate, 1);
    return (static_cast<uint64_t>(bytes) * 8 * 1000 + rate - 1) / rate;
}

size_t KissPort::kernelUnsent() const {
    int n = 0;
    if (fd() < 0 || ::ioctl(fd(), tcp() ? SIOCOUTQ : TIOCOUTQ, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

uint64_t KissPort::heldMs(uint64_t nowMs) const {
    const uint64_t reckoned = airUntil_ > nowMs ? airUntil_ - nowMs : 0;
    return std::max(reckoned, airMs(sendLength_ + kernelUnsent()));
}

// Room for the longest frame too: at a high bit rate the bound is more than
// the port's own buffer, and a frame it could not take would be lost.
bool KissPort::readyToSend(uint64_t nowMs) const {
    return state_ == State::Open && heldMs(nowMs) < settings_.txQueueMs && roomForAFrame();
}

bool KissPort::roomForAFrame() const {
    return kSendBufferSize - sendLength_ >= kiss::encodedSizeMax(molt::ax25::kMaxRadioFrame);
}

// The reckoning says when to the millisecond; what the kernel holds drains
// at the TNC's pace, which only asking again shows.
uint64_t KissPort::readyAtMs(uint64_t nowMs) const {
    if (state_ != State::Open) return kNever;
    uint64_t at = nowMs;
    if (airUntil_ >= nowMs + settings_.txQueueMs) at = airUntil_ - settings_.txQueueMs + 1;
    if (airMs(sendLength_ + kernelUnsent()) >= settings_.txQueueMs || !roomForAFrame())
        at = std::max(at, nowMs + kBusyPollMs);
    return at;
}

// ---- sending ----

bool KissPort::queueKiss(kiss::Command command, const uint8_t* data, size_t length) {
    const size_t n = kiss::encodeFrame(kiss::commandByte(settings_.kissPort, command), data, length,
                                       sendBuffer_ + sendLength_, kSendBufferSize - sendLength_);
    if (n == 0) return false;
    sendLength_ += n;
    return true;
}

// The low nibble is the program's; the TNC port is this radio port's own.
bool KissPort::sendParameter(uint8_t command, const uint8_t* data, size_t length) {
    const auto c = static_cast<kiss::Command>(command & 0x0F);
    if (state_ != State::Open || c == kiss::Command::Data || !queueKiss(c, data, length)) return false;
    std::string error;
    flush(error);  // a failure shows on the next service()
    return true;
}

void KissPort::queueParameter(kiss::Command command, int value) {
    if (value == kKissParameterUnset) return;
    const uint8_t byte = static_cast<uint8_t>(value);
    queueKiss(command, &byte, 1);
}

bool KissPort::send(const uint8_t* frame, size_t length) {
    if (state_ != State::Open || !queueKiss(kiss::Command::Data, frame, length)) {
        ++dropped_;
        return false;
    }
    airUntil_ = std::max(airUntil_, nowMs_) + airMs(length + kHdlcOverhead);
    std::string error;
    flush(error);  // a failure shows on the next service()
    return true;
}

bool KissPort::flush(std::string& error) {
    while (sendLength_ > 0 && state_ == State::Open) {
        const ssize_t n =
            tcp() ? ::send(fd(), sendBuffer_, sendLength_, MSG_NOSIGNAL) : ::write(fd_, sendBuffer_, sendLength_);
        if (n > 0) {
            std::memmove(sendBuffer_, sendBuffer_ + n, sendLength_ - static_cast<size_t>(n));
            sendLength_ -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0 && errno == EINTR) continue;
        error = reason("write");
        return false;
    }
    return true;
}

// ---- closing ----

void KissPort::closeAfterSending(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string error;
    while (state_ == State::Open && sendLength_ > 0 && flush(error) && sendLength_ > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    close();
}

void KissPort::close() {
    tcp_.close();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = State::Closed;
    sendLength_ = 0;
}

}  // namespace kvx
