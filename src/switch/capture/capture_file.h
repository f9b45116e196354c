// The capture file a switch writes of everything it hears and sends on its
// radio ports, whatever any host port monitors. Each frame goes to the file
// with one write as it arrives, so that Wireshark or `tshark -r` can read the
// file while the session runs. A file that cannot be opened or written is
// given up at the first failure; the failure is kept as one line for the
// switch to deliver to the terminal once, and the session goes on.
//
// A backend keeps one CaptureFile and, for every frame of a radio port:
//     capture.frame(radioPort, sent, frameBytes, frameLength);
// and, where it hands received data to a host port with no link up:
//     if (uint16_t n = capture.takeReport(buffer, capacity)) return n;
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "switch/capture/capture_blocks.h"
#include "switch/capture/capture_settings.h"

namespace kvx {

// The wall clock, microseconds since 1970 UTC.
int64_t wallClockMicroseconds();
// The last local midnight at or before `unixMicroseconds`, in the same units.
int64_t localMidnightMicroseconds(int64_t unixMicroseconds);

// Before a switch starts: false, with the reason, when `settings.path` holds
// something the capture would refuse to add to (a file that is not a
// capture of ours in that format, a folder), so that the start can be
// refused and the file kept. A path with nothing there passes.
bool captureTargetUsable(const CaptureSettings& settings, std::string& reason);

class CaptureFile {
public:
    // Opens the file at once, creating it when it is not there, and never
    // empties it. A new or empty file gets its header; a pcapng capture of
    // ours gets a new section at its end, a pcap capture of ours (same
    // stamps, version and link type) more records. Anything else in the
    // file is left as it is and the capture fails with the reason. pcapng
    // then gets the interfaces of radio ports 1 to `radioPorts`; a port
    // above them gets its interface when its first frame comes.
    CaptureFile(const CaptureSettings& settings, int radioPorts);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // A frame heard (`sent` false) or sent on radio port 1 to 127, stamped
    // now or at the time given. Ports a format cannot name (0, above 127,
    // above 16 in pcap) are not written. A `comment` (say, that the frame
    // was rebuilt and may differ from what went on the air) goes with the
    // frame in pcapng; pcap has no place for one.
    void frame(uint8_t radioPort, bool sent, const uint8_t* bytes, size_t length, std::string_view comment = {});
    void frame(uint8_t radioPort, bool sent, const uint8_t* bytes, size_t length, int64_t unixMicroseconds,
               std::string_view comment = {});

    bool failed() const { return failed_; }
    bool reportPending() const { return failed_ && !reported_; }
    // Once after a failure: "*** Capture file PATH cannot be written: CAUSE"
    // and a CR, cut to `capacity`; its length, else 0.
    uint16_t takeReport(uint8_t* buffer, uint16_t capacity);

private:
    bool open(int radioPorts);
    bool interfacesUpTo(uint8_t radioPort);
    bool rotate();
    bool writeAll(const uint8_t* bytes, size_t length);
    void fail(const char* cause);

    std::string path_;
    CaptureFormat format_;
    uint64_t maxBytes_;
    int fd_ = -1;
    int interfaces_ = 0;
    uint64_t written_ = 0;  // bytes in the file written now
    uint64_t framesInFile_ = 0;  // frames this run wrote to it
    bool failed_ = false;
    bool reported_ = false;
    char report_[320] = {};
    size_t reportLength_ = 0;
    uint8_t block_[capture::kMaxBlockBytes] = {};
};

}  // namespace kvx
