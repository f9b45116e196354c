// A KISS byte stream as a TNC or a TCP KISS port delivers it, deframed by
// the KISS link's own codec, so that a capture reads here as the link reads
// the stream. Only data frames (command low nibble 0) carry a frame; the
// command's high nibble is the TNC port (0 for radio port 1). Parameter
// frames (TXDELAY, PERSIST and the like) are passed over. What the codec
// passes over is reported with its place in the stream, the bytes before
// the first FEND of a stream joined part-way included.
//
// Nearly every frame of a capture is plain: no escape, not too long, its
// closing FEND in the same piece. Such a frame is handed on where it lies
// (in a mapped capture, as the input's own bytes) without going through the
// codec a byte at a time; the codec only sees the rest (the bytes before the
// first FEND, escaped or overlong frames, a frame cut by the end of a piece),
// always from a frame's start, so its state between frames is the one it
// would have had. Its places are then counted from the bytes it saw, and the
// plain frames it did not see are added back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/moltmon/capture.h"
#include "common/kiss/kiss_codec.h"
#include "common/monitor/monitor_record.h"

namespace moltmon {

namespace kiss {
using kvx::kiss::kFend;
using kvx::kiss::kFesc;
constexpr uint8_t kDataFrame = 0x00;  // the command's low nibble
}  // namespace kiss

class KissReader : private kvx::kiss::FrameHandler {
public:
    // `start`: the stream offset of the first byte fed, for a piece of a
    // stream read apart that begins there (at a FEND, or at the stream's
    // first byte): the codec's state after any FEND is the one it has
    // before its first byte and a FEND, so the piece reads as in one run.
    explicit KissReader(CaptureHandler& handler, uint64_t start = 0)
        : handler_(handler), streamAt_(start), bypassed_(start) {}

    // The stream a piece at a time, as reads deliver it; frames are handed
    // on as soon as their closing FEND is in. `lasting`: the piece stays
    // valid to the end of the input (a mapped capture), and so do the plain
    // frames handed on from it.
    void feed(const uint8_t* data, size_t size, bool lasting = false) {
        const uint8_t* const end = data + size;
        while (data != end) {
            const auto* fend = static_cast<const uint8_t*>(std::memchr(data, kiss::kFend, static_cast<size_t>(end - data)));
            const uint8_t* const stop = fend != nullptr ? fend + 1 : end;
            if (!atFrameStart_ || fend == nullptr || !plainFrame(data, fend, lasting))
                toCodec(data, static_cast<size_t>(stop - data));
            else
                bypassed_ += static_cast<uint64_t>(stop - data);
            atFrameStart_ = fend != nullptr;
            streamAt_ += static_cast<uint64_t>(stop - data);
            data = stop;
        }
    }
    // The end of the stream: a frame still open is reported.
    void finish() { decoder_.finish(*this); }
    // A whole stream in memory, valid to its end.
    void read(const uint8_t* data, size_t size) {
        feed(data, size, true);
        finish();
    }

private:
    // A frame from just after one FEND to the next with no escape in it and
    // no longer than the codec takes is handed on as it lies. False for any
    // other, which the codec is given.
    bool plainFrame(const uint8_t* start, const uint8_t* fend, bool lasting) {
        const size_t length = static_cast<size_t>(fend - start);
        if (length > 1 + kvx::kiss::Decoder::kMaxFrame) return false;
        if (length == 0) return true;  // FEND FEND: no frame, as the codec sees it
        if (std::memchr(start, kiss::kFesc, length) != nullptr) return false;
        dataFrame(start[0], start + 1, length - 1, streamAt_, lasting);
        return true;
    }

    void toCodec(const uint8_t* data, size_t size) { decoder_.feed(data, size, *this); }

    void dataFrame(uint8_t command, const uint8_t* data, size_t length, uint64_t at, bool lasting) {
        if ((command & 0x0F) != kiss::kDataFrame) return;
        CapturedFrame f;
        f.bytes = data;
        f.length = length;
        f.port = static_cast<uint8_t>((command >> 4) + 1);
        f.inInput = lasting;
        handler_.frame(f, {"byte", static_cast<size_t>(at)});
    }

    void kissFrame(uint8_t command, const uint8_t* data, size_t length) override {
        // The codec's copy of a frame lasts only while it is handed on.
        dataFrame(command, data, length, decoder_.frameStart() + bypassed_, false);
    }

    void kissSkipped(const kvx::kiss::SkippedBytes& s) override {
        using kvx::kiss::SkipReason;
        const Position at{"byte", static_cast<size_t>(s.at + bypassed_)};
        switch (s.reason) {
            case SkipReason::StrayBytes:
                handler_.skipped(at, std::to_string(s.length) +
                                         " bytes before the first FEND are the end of a frame whose start is not in the input");
                break;
            case SkipReason::Oversize:
                handler_.skipped(at, "KISS frame of " + std::to_string(s.length) +
                                         " bytes is longer than any AX.25 frame carried (" +
                                         std::to_string(molt::ax25::kMaxRadioFrame) + ")");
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
    bool atFrameStart_ = false;  // the last byte taken was a FEND
    uint64_t streamAt_ = 0;      // stream offset of the next byte taken
    uint64_t bypassed_ = 0;      // bytes of plain frames the codec did not see
};

}  // namespace moltmon
