// A KISS byte stream as a TNC or a TCP KISS port delivers it, deframed by
// the KISS link's own codec, so that a capture reads here as the link reads
// the stream. Only data frames (command low nibble 0) carry a frame; the
// command's high nibble is the TNC port (0 for radio port 1). Parameter
// frames (TXDELAY, PERSIST and the like) are passed over. What the codec
// passes over is reported with its place in the stream, the bytes before
// the first FEND of a stream joined part-way included.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture.h"
#include "kvxswitch/kiss/kiss_codec.h"
#include "monitor/monitor_record.h"

namespace moltmon {

namespace kiss {
using kvx::kiss::kFend;
constexpr uint8_t kDataFrame = 0x00;  // the command's low nibble
}  // namespace kiss

class KissReader : private kvx::kiss::FrameHandler {
public:
    explicit KissReader(CaptureHandler& handler) : handler_(handler) {}

    // The stream a piece at a time, as reads deliver it; frames are handed
    // on as soon as their closing FEND is in.
    void feed(const uint8_t* data, size_t size) { decoder_.feed(data, size, *this); }
    // The end of the stream: a frame still open is reported.
    void finish() { decoder_.finish(*this); }
    // A whole stream in memory.
    void read(const uint8_t* data, size_t size) {
        feed(data, size);
        finish();
    }

private:
    void kissFrame(uint8_t command, const uint8_t* data, size_t length) override {
        if ((command & 0x0F) != kiss::kDataFrame) return;
        CapturedFrame f;
        f.bytes = data;
        f.length = length;
        f.port = static_cast<uint8_t>((command >> 4) + 1);
        handler_.frame(f, {"byte", static_cast<size_t>(decoder_.frameStart())});
    }

    void kissSkipped(const kvx::kiss::SkippedBytes& s) override {
        using kvx::kiss::SkipReason;
        const Position at{"byte", static_cast<size_t>(s.at)};
        switch (s.reason) {
            case SkipReason::StrayBytes:
                handler_.skipped(at, std::to_string(s.length) +
                                         " bytes before the first FEND are the end of a frame whose start is not in the input");
                break;
            case SkipReason::Oversize:
                handler_.skipped(at, "KISS frame of " + std::to_string(s.length) +
                                         " bytes is longer than a monitor record holds (" +
                                         std::to_string(molt::record::kMaxFrameLength) + ")");
                break;
            case SkipReason::BadEscape:
                handler_.skipped(at, "bad KISS escape: FESC before " + hexByteText(s.afterFesc));
                break;
            case SkipReason::Unended:
                handler_.skipped(at, "KISS frame not ended by FEND at the end of the input");
                break;
        }
    }

    CaptureHandler& handler_;
    kvx::kiss::Decoder decoder_;
};

}  // namespace moltmon
