// A KISS byte stream as a TNC or a TCP KISS port delivers it: frames between
// FEND bytes, FEND and FESC inside a frame escaped as FESC TFEND and FESC
// TFESC, and a command byte in front whose high nibble is the TNC port
// (0 for radio port 1) and whose low nibble 0 marks a data frame; all other
// frames (TXDELAY, PERSIST and the like) set TNC parameters and carry no
// frame, so they are passed over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture.h"
#include "monitor/monitor_record.h"

namespace moltmon {

namespace kiss {
constexpr uint8_t kFend = 0xC0;
constexpr uint8_t kFesc = 0xDB;
constexpr uint8_t kTfend = 0xDC;
constexpr uint8_t kTfesc = 0xDD;
constexpr uint8_t kDataFrame = 0x00;  // the command's low nibble
}  // namespace kiss

class KissReader {
public:
    explicit KissReader(CaptureHandler& handler) : handler_(handler) {}

    void read(const uint8_t* data, size_t size) {
        size_t start = 0;
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != kiss::kFend) continue;
            frameBetween(data, start, i);
            start = i + 1;
        }
        if (start < size) handler_.skipped({"byte", start}, "KISS frame not ended by FEND at the end of the input");
    }

private:
    void frameBetween(const uint8_t* data, size_t begin, size_t end) {
        if (begin == end) return;  // FEND FEND: nothing between
        const uint8_t command = data[begin];
        if ((command & 0x0F) != kiss::kDataFrame) return;
        size_t length = 0;
        for (size_t i = begin + 1; i < end; ++i) {
            uint8_t b = data[i];
            if (b == kiss::kFesc) {
                const uint8_t next = i + 1 < end ? data[i + 1] : kiss::kFend;
                if (next != kiss::kTfend && next != kiss::kTfesc) {
                    handler_.skipped({"byte", i}, "bad KISS escape: FESC before " + hexByteText(next));
                    return;
                }
                b = next == kiss::kTfend ? kiss::kFend : kiss::kFesc;
                ++i;
            }
            if (length < sizeof frame_) frame_[length] = b;
            ++length;
        }
        if (length > static_cast<size_t>(molt::record::kMaxFrameLength)) {
            handler_.skipped({"byte", begin}, "KISS frame of " + std::to_string(length) +
                                                  " bytes is longer than a monitor record holds (" +
                                                  std::to_string(molt::record::kMaxFrameLength) + ")");
            return;
        }
        CapturedFrame f;
        f.bytes = frame_;
        f.length = length;
        f.port = static_cast<uint8_t>((command >> 4) + 1);
        handler_.frame(f, {"byte", begin});
    }

    CaptureHandler& handler_;
    uint8_t frame_[molt::record::kMaxFrameLength];
};

}  // namespace moltmon
