// Writing the capture file, and the one report of its failure.
#include "switch/capture/capture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/format/byte_order.h"
#include "common/platform/regular_file.h"
#include "switch/log/log.h"

namespace kvx {
namespace {

constexpr uint8_t kPcapngType[4] = {0x0A, 0x0D, 0x0D, 0x0A};
constexpr uint8_t kPcapngLittleEndian[4] = {0x4D, 0x3C, 0x2B, 0x1A};
constexpr size_t kPcapngHeaderBytes = 28;  // the section header without options
constexpr size_t kPcapHeaderBytes = 24;
constexpr size_t kPcapLinkTypeAt = 20;

using molt::readLittle32;

bool readAt(int fd, uint8_t* out, size_t length, off_t at) {
    return ::pread(fd, out, length, at) == static_cast<ssize_t>(length);
}

bool isPcapMagic(const uint8_t* p) {
    const uint32_t v = readLittle32(p);
    const uint32_t swapped = molt::readBig32(p);
    for (const uint32_t magic : {0xA1B2C3D4u, 0xA1B23C4Du})
        if (v == magic || swapped == magic) return true;
    return false;
}

// A pcapng file of ours ends with a whole block: its last word is the
// block's length, which is found again at the block's start. A file cut
// short (a full disk, a crash) does not, and a section added after it would
// never be reached by a reader.
bool endsWithWholeBlock(int fd, off_t size) {
    uint8_t word[4];
    if (!readAt(fd, word, sizeof word, size - 4)) return false;
    const uint32_t length = readLittle32(word);
    if (length < 12 || length % 4 != 0 || length > static_cast<uint64_t>(size)) return false;
    uint8_t start[8];
    return readAt(fd, start, sizeof start, size - static_cast<off_t>(length)) && readLittle32(start + 4) == length;
}

constexpr const char* kCutShort = "Is a pcapng capture cut short inside its last block";
constexpr const char* kPcapCutShort = "Is a pcap capture cut short inside its last record";
constexpr size_t kPcapRecordHeader = 16;
constexpr size_t kPcapCapturedAt = 8;

// A file read front to back a piece at a time, for walking its blocks.
class FileWalk {
public:
    FileWalk(int fd, off_t size) : fd_(fd), size_(size) {}
    bool get(off_t at, uint8_t* out, size_t n) {
        if (at < 0 || at + static_cast<off_t>(n) > size_) return false;
        if (at < pieceAt_ || at + static_cast<off_t>(n) > pieceAt_ + static_cast<off_t>(pieceLength_)) {
            const ssize_t got = ::pread(fd_, piece_, sizeof piece_, at);
            if (got < static_cast<ssize_t>(n)) return false;
            pieceAt_ = at;
            pieceLength_ = static_cast<size_t>(got);
        }
        std::memcpy(out, piece_ + (at - pieceAt_), n);
        return true;
    }

private:
    int fd_;
    off_t size_;
    uint8_t piece_[1 << 16];
    off_t pieceAt_ = 0;
    size_t pieceLength_ = 0;
};

// Where the last whole block (pcapng) or record (pcap) of a capture of ours
// ends, when the file runs on past it into one cut short (a full disk, a
// crash); -1 when the file is damaged before that, and is not ours to cut.
off_t wholeEnd(int fd, off_t size, CaptureFormat format) {
    FileWalk walk(fd, size);
    uint8_t head[kPcapRecordHeader];
    if (format == CaptureFormat::Pcapng) {
        off_t at = 0;
        for (;;) {
            if (size - at < 12 || !walk.get(at, head, 8)) return at;
            const uint32_t length = readLittle32(head + 4);
            if (length < 12 || length % 4 != 0) return -1;
            if (length > size - at) return at;
            if (!walk.get(at + length - 4, head + 8, 4)) return -1;
            if (readLittle32(head + 8) != length) return -1;
            at += length;
        }
    }
    off_t at = static_cast<off_t>(kPcapHeaderBytes);
    for (;;) {
        if (size - at < static_cast<off_t>(kPcapRecordHeader) || !walk.get(at, head, kPcapRecordHeader)) return at;
        const uint32_t captured = readLittle32(head + kPcapCapturedAt);
        if (captured > capture::kSnapLength) return -1;
        if (captured > size - at - static_cast<off_t>(kPcapRecordHeader)) return at;
        at += static_cast<off_t>(kPcapRecordHeader + captured);
    }
}

// The bytes of a file of `size` bytes begin our own file header, and stop
// inside it.
bool isOurHeaderCut(int fd, off_t size, CaptureFormat format) {
    uint8_t ours[kPcapngHeaderBytes] = {};
    const size_t length = format == CaptureFormat::Pcapng ? capture::sectionHeader(ours) : capture::pcapFileHeader(ours);
    uint8_t head[kPcapngHeaderBytes] = {};
    const auto have = static_cast<size_t>(size);
    // Eight bytes at least (the magic and what follows it), so that a short
    // file that merely begins alike is never taken for one of ours.
    return have >= 8 && have < length && readAt(fd, head, have, 0) && std::memcmp(head, ours, have) == 0;
}

// Null when the file of `size` bytes (not 0) is a capture of ours in
// `format`, that can be added to; else why it must be left alone.
const char* refusalOf(int fd, off_t size, CaptureFormat format) {
    uint8_t head[kPcapngHeaderBytes] = {};
    const size_t have = static_cast<size_t>(std::min<off_t>(size, static_cast<off_t>(sizeof head)));
    if (!readAt(fd, head, have, 0)) return "Cannot be read to check that it is a capture";
    const bool pcapng = have >= 4 && std::memcmp(head, kPcapngType, 4) == 0;
    const bool pcap = have >= 4 && isPcapMagic(head);
    if (!pcapng && !pcap) return "Is not a pcapng or pcap capture";
    if (pcapng && format == CaptureFormat::Pcap) return "Is a pcapng capture, and capture_format asks for pcap";
    if (pcap && format == CaptureFormat::Pcapng) return "Is a pcap capture, and capture_format asks for pcapng";
    if (pcapng) {
        if (have < kPcapngHeaderBytes) return kCutShort;
        if (std::memcmp(head + 8, kPcapngLittleEndian, 4) != 0 || head[12] != 1 || head[13] != 0)
            return "Is a pcapng capture of another byte order or version";
        return endsWithWholeBlock(fd, size) ? nullptr : kCutShort;
    }
    uint8_t ours[kPcapHeaderBytes];
    capture::pcapFileHeader(ours);
    if (have < kPcapHeaderBytes || std::memcmp(head, ours, 8) != 0 ||
        std::memcmp(head + kPcapLinkTypeAt, ours + kPcapLinkTypeAt, 4) != 0)
        return "Is a pcap capture of another kind (stamps, version or link type)";
    const off_t end = wholeEnd(fd, size, format);
    if (end < 0) return "Is a pcap capture damaged before its end";
    return end == size ? nullptr : kPcapCutShort;
}

// Where a capture of ours that `refusalOf` found cut short is to be cut
// back to (0: to nothing, it held only part of its header); -1 when it is
// refused for another reason, or is damaged before its last block.
off_t mendingEnd(int fd, off_t size, CaptureFormat format, const char* refused) {
    if (isOurHeaderCut(fd, size, format)) return 0;
    if (refused != kCutShort && refused != kPcapCutShort) return -1;
    return wholeEnd(fd, size, format);
}

// What a file already at the path holds, read through a descriptor of its
// own (the capture's may be write-only): null when it may be added to.
// `mendTo`, when given, gets where a capture of ours cut short is to be cut
// back to before it is added to (then null is returned), else -1.
const char* refusalOfExisting(const char* path, const struct stat& opened, CaptureFormat format,
                              off_t* mendTo = nullptr) {
    if (mendTo != nullptr) *mendTo = -1;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return "Cannot be read to check that it is a capture";
    struct stat info {};
    const char* refused = "Was replaced while it was opened";
    if (::fstat(fd, &info) == 0 && info.st_dev == opened.st_dev && info.st_ino == opened.st_ino) {
        refused = refusalOf(fd, info.st_size, format);
        const off_t end = refused != nullptr ? mendingEnd(fd, info.st_size, format, refused) : -1;
        if (end >= 0) {
            refused = nullptr;
            if (mendTo != nullptr) *mendTo = end;
        }
    }
    ::close(fd);
    return refused;
}

}  // namespace

bool captureTargetUsable(const CaptureSettings& settings, std::string& reason) {
    struct stat info {};
    if (::stat(settings.path.c_str(), &info) != 0) return true;  // new, or the capture reports why not
    const char* refused = nullptr;
    if (S_ISDIR(info.st_mode))
        refused = molt::notRegularCause(info.st_mode);
    else if (S_ISREG(info.st_mode) && info.st_size > 0)
        refused = refusalOfExisting(settings.path.c_str(), info, settings.format);
    if (refused != nullptr) reason = refused;
    return refused == nullptr;
}

int64_t wallClockMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

int64_t localMidnightMicroseconds(int64_t unixMicroseconds) {
    const time_t seconds = static_cast<time_t>(unixMicroseconds / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;  // midnight may fall on the other side of a daylight-saving change
    return int64_t{std::mktime(&local)} * 1000000;
}

CaptureFile::CaptureFile(const CaptureSettings& settings, int radioPorts)
    : path_(settings.path), format_(settings.format), maxBytes_(settings.maxBytes) {
    open(radioPorts);
}

bool CaptureFile::open(int radioPorts) {
    // Never truncated: what is in the file already is checked, kept and
    // added to. Opened without waiting, so that a FIFO with no reader fails
    // at once; its writes then block as a file's do.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || ::fcntl(fd_, F_SETFL, O_APPEND) != 0) {
        fail(std::strerror(errno));
        return false;
    }
    // Anything but a regular file (a device such as /dev/null, a FIFO) is a
    // stream that holds nothing to keep, and takes a capture from its start.
    bool appending = S_ISREG(info.st_mode) && info.st_size > 0;
    off_t mendTo = -1;
    if (const char* refused = appending ? refusalOfExisting(path_.c_str(), info, format_, &mendTo) : nullptr) {
        fail(refused);
        return false;
    }
    // A capture of ours that a full disk or a crash left inside a block
    // would hide everything added after it from a reader.
    if (mendTo >= 0) {
        if (::ftruncate(fd_, mendTo) != 0) {
            fail(std::strerror(errno));
            return false;
        }
        log::warning("%s: the capture ended inside a %s (a full disk, or a crash): cut back to its last whole one, "
                     "%lld bytes taken off, and added to",
                     path_.c_str(), format_ == CaptureFormat::Pcapng ? "block" : "record",
                     static_cast<long long>(info.st_size - mendTo));
        appending = mendTo > 0;
    }
    written_ = appending ? static_cast<uint64_t>(mendTo >= 0 ? mendTo : info.st_size) : 0;
    framesInFile_ = 0;
    // pcapng takes a new section (a header and its interfaces) at the end;
    // a pcap file has one header for all its records.
    if (format_ == CaptureFormat::Pcap && appending) return true;
    const size_t header =
        format_ == CaptureFormat::Pcapng ? capture::sectionHeader(block_) : capture::pcapFileHeader(block_);
    if (!writeAll(block_, header)) return false;
    return format_ != CaptureFormat::Pcapng || interfacesUpTo(static_cast<uint8_t>(std::clamp(radioPorts, 0, 127)));
}

// The file written so far becomes PATH.1, the numbered ones move on by one
// (the oldest is dropped), and a new file starts with its header and the
// interfaces the last one had, so that every file reads alone.
bool CaptureFile::rotate() {
    ::close(fd_);
    fd_ = -1;
    const int interfaces = interfaces_;
    interfaces_ = 0;
    for (int i = kCaptureFilesKept - 1; i >= 1; --i) {
        const std::string from = path_ + "." + std::to_string(i), to = path_ + "." + std::to_string(i + 1);
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
            fail(std::strerror(errno));
            return false;
        }
    }
    const std::string kept = path_ + ".1";
    if (::rename(path_.c_str(), kept.c_str()) != 0) {
        fail(std::strerror(errno));
        return false;
    }
    log::info("%s reached its limit of %llu bytes: kept as %s, a new one begun", path_.c_str(),
              static_cast<unsigned long long>(maxBytes_), kept.c_str());
    return open(interfaces);
}

CaptureFile::~CaptureFile() {
    if (fd_ >= 0) ::close(fd_);
}

void CaptureFile::frame(uint8_t radioPort, bool sent, const uint8_t* bytes, size_t length, std::string_view comment) {
    frame(radioPort, sent, bytes, length, wallClockMicroseconds(), comment);
}

void CaptureFile::frame(uint8_t radioPort, bool sent, const uint8_t* bytes, size_t length, int64_t unixMicroseconds,
                        std::string_view comment) {
    if (failed_ || radioPort < 1 || radioPort > 127) return;
    size_t size = 0;
    if (format_ == CaptureFormat::Pcap && radioPort > capture::kMaxPcapPort) return;
    // The frame's size is known only once it is built; a file with room for
    // nothing but its header takes the frame whatever its size.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (format_ == CaptureFormat::Pcapng && !interfacesUpTo(radioPort)) return;
        const uint64_t before = written_;
        size = format_ == CaptureFormat::Pcapng
                   ? capture::enhancedPacket(block_, radioPort - 1u, sent, unixMicroseconds, bytes, length, comment)
                   : capture::pcapRecord(block_, radioPort, unixMicroseconds, bytes, length);
        const bool full = maxBytes_ != 0 && before + size > maxBytes_ && attempt == 0 && framesInFile_ != 0;
        if (!full) break;
        if (!rotate()) return;
    }
    if (writeAll(block_, size)) ++framesInFile_;
}

bool CaptureFile::interfacesUpTo(uint8_t radioPort) {
    while (interfaces_ < radioPort) {
        const size_t size = capture::interfaceDescription(block_, static_cast<uint8_t>(interfaces_ + 1));
        if (!writeAll(block_, size)) return false;
        ++interfaces_;
    }
    return true;
}

bool CaptureFile::writeAll(const uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (length != 0) {
        const ssize_t n = ::write(fd_, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int cause = n < 0 ? errno : ENOSPC;
            // The part of the block that went in is taken back, so that the
            // file still ends with a whole block and the next run adds to it.
            const off_t end = done != 0 ? ::lseek(fd_, 0, SEEK_END) : -1;
            if (end >= static_cast<off_t>(done)) (void)!::ftruncate(fd_, end - static_cast<off_t>(done));
            fail(std::strerror(cause));
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
        done += static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    return true;
}

void CaptureFile::fail(const char* cause) {
    failed_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    const int n =
        std::snprintf(report_, sizeof report_, "*** Capture file %s cannot be written: %s\r", path_.c_str(), cause);
    reportLength_ = std::min(static_cast<size_t>(std::max(n, 0)), sizeof report_ - 1);
    if (reportLength_ != 0) report_[reportLength_ - 1] = '\r';  // a cut line still ends
}

uint16_t CaptureFile::takeReport(uint8_t* buffer, uint16_t capacity) {
    if (!failed_ || reported_ || capacity == 0 || reportLength_ == 0) return 0;
    reported_ = true;
    const size_t length = std::min<size_t>(reportLength_, capacity);
    std::memcpy(buffer, report_, length);
    buffer[length - 1] = '\r';
    return static_cast<uint16_t>(length);
}

}  // namespace kvx
