// Writing the capture file, and the one report of its failure.
#include "kvxswitch/capture/capture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace kvx {

// Microseconds since the Unix epoch from the system's real-time clock, so the value jumps when
// that clock is set.
int64_t wallClockMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Breaks the moment down into local time, clears the time of day and lets mktime turn the date
// back into epoch seconds.
int64_t localMidnightMicroseconds(int64_t unixMicroseconds) {
    const time_t seconds = static_cast<time_t>(unixMicroseconds / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;  // midnight may fall on the other side of a daylight-saving change
    return int64_t{std::mktime(&local)} * 1000000;
}

// Nothing is thrown when the file cannot be opened or begun: fail() keeps the reason for
// takeReport(), and later frame() calls return at once.
CaptureFile::CaptureFile(const CaptureSettings& settings, int radioPorts)
    : path_(settings.path), format_(settings.format) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail(errno);
        return;
    }
    const size_t header =
        format_ == CaptureFormat::Pcapng ? capture::sectionHeader(block_) : capture::pcapFileHeader(block_);
    if (!writeAll(block_, header)) return;
    // In pcapng an interface must be described before a packet refers to it, so the known ports
    // are described up front. The clamp keeps the cast within the 127 ports that frame() accepts.
    if (format_ == CaptureFormat::Pcapng) interfacesUpTo(static_cast<uint8_t>(std::clamp(radioPorts, 0, 127)));
}

CaptureFile::~CaptureFile() {
    if (fd_ >= 0) ::close(fd_);
}

void CaptureFile::frame(uint8_t radioPort, bool sent, const uint8_t* bytes, size_t length) {
    frame(radioPort, sent, bytes, length, wallClockMicroseconds());
}

void CaptureFile::frame(uint8_t radioPort, bool sent, const uint8_t* bytes, size_t length, int64_t unixMicroseconds) {
    if (failed_ || radioPort < 1 || radioPort > 127) return;
    size_t size = 0;
    if (format_ == CaptureFormat::Pcapng) {
        if (!interfacesUpTo(radioPort)) return;
        // pcapng numbers interfaces from 0 in the order of their descriptions, so radio port 3 is
        // interface 2.
        size = capture::enhancedPacket(block_, radioPort - 1u, sent, unixMicroseconds, bytes, length);
    } else {
        if (radioPort > capture::kMaxPcapPort) return;
        size = capture::pcapRecord(block_, radioPort, unixMicroseconds, bytes, length);
    }
    writeAll(block_, size);
}

// interfaces_ is the number of descriptions written so far: with 2 written, a frame on port 4
// first writes those of ports 3 and 4.
bool CaptureFile::interfacesUpTo(uint8_t radioPort) {
    while (interfaces_ < radioPort) {
        const size_t size = capture::interfaceDescription(block_, static_cast<uint8_t>(interfaces_ + 1));
        if (!writeAll(block_, size)) return false;
        ++interfaces_;
    }
    return true;
}

bool CaptureFile::writeAll(const uint8_t* bytes, size_t length) {
    while (length != 0) {
        const ssize_t n = ::write(fd_, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing is treated as a full disk; otherwise the loop would never
            // end.
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void CaptureFile::fail(int error) {
    failed_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const int n = std::snprintf(report_, sizeof report_, "*** Capture file %s cannot be written: %s\r", path_.c_str(),
                                std::strerror(error));
    // snprintf returns the length the whole text would have had, so a long path can give more than
    // the buffer holds.
    reportLength_ = std::min(static_cast<size_t>(std::max(n, 0)), sizeof report_ - 1);
    if (reportLength_ != 0) report_[reportLength_ - 1] = '\r';  // a cut line still ends
}

uint16_t CaptureFile::takeReport(uint8_t* buffer, uint16_t capacity) {
    if (!failed_ || reported_ || capacity == 0 || reportLength_ == 0) return 0;
    // The report is given once, even when a small buffer cuts it: the rest is not kept for the
    // next call.
    reported_ = true;
    const size_t length = std::min<size_t>(reportLength_, capacity);
    std::memcpy(buffer, report_, length);
    buffer[length - 1] = '\r';
    return static_cast<uint16_t>(length);
}

}  // namespace kvx
