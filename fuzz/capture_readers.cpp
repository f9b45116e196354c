// Any capture file through moltmon's readers and on into the frame monitor,
// as moltmon decodes it. The first input byte chooses the reader (bits 0-1:
// told from the first bytes, KISS, pcap or pcapng, or hexadecimal text), whether text
// lines are whole monitor records (bit 2), the command-frame setting (bit 3)
// and whether pcap and text come as a stream in pieces (bits 4-7); the rest
// is the capture. Checked besides memory safety: every
// frame the handler is given can be read whole, a KISS frame fits a
// monitor record and names port 1 to 16, every place reported lies inside
// the input, a reason for skipping is printable text (see printable.h: it
// goes to the operator's terminal, which must never get the capture's bytes
// as control characters), and the session lines written are never longer than 80 cells.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/moltmon/capture_format.h"
#include "tools/moltmon/hex_reader.h"
#include "tools/moltmon/kiss_reader.h"
#include "tools/moltmon/pcap_reader.h"
#include "tools/moltmon/session_lines.h"
#include "common/monitor/monitor.h"
#include "common/platform/memory_clock.h"
#include "fuzz/printable.h"

namespace {

constexpr size_t kMinFrameLength = 15;  // two addresses and a control byte

void check(bool holds) {
    if (!holds) std::abort();
}

// Checks each written line: up to 80 cells, then LF.
struct LineCheck : moltmon::ByteOut {
    void write(const uint8_t* bytes, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] == '\n') {
                run = 0;
                continue;
            }
            check(++run <= 80);
        }
    }
    size_t run = 0;
};

class Decoder : public moltmon::CaptureHandler {
public:
    Decoder(size_t inputSize, bool kiss, bool records, bool commands)
        : inputSize_(inputSize), kiss_(kiss), records_(records), lines_(out_), monitor_(lines_, clock_, settings_) {
        settings_.monitorOn = 1;
        settings_.monitorCommands = commands ? 1 : 0;
    }
    ~Decoder() override { lines_.finish(); }

    void frame(const moltmon::CapturedFrame& f, moltmon::Position at) override {
        checkPosition(at);
        uint32_t sum = 0;
        for (size_t i = 0; i < f.length; ++i) sum += f.bytes[i];  // every byte can be read
        (void)sum;
        if (kiss_) check(f.length <= molt::ax25::kMaxRadioFrame && f.port >= 1 && f.port <= 16);
        clock_.ticks = f.hasTime ? f.ticks : 0;
        if (f.hasTime) check(f.ticks < molt::kTicksPerDay);
        if (records_) {
            if (f.length > static_cast<size_t>(molt::kMonitorFetchSize)) return;
            std::memset(record_, 0, sizeof record_);
            if (f.length != 0) std::memcpy(record_, f.bytes, f.length);
        } else {
            if (f.length < kMinFrameLength) return;
            const uint8_t port = f.port != 0 ? f.port : 1;
            if (!molt::fillMonitorRecord(record_, port, f.bytes, f.length, static_cast<uint16_t>(clock_.ticks)))
                return;
        }
        monitor_.monitorStep(record_);
    }
    void skipped(moltmon::Position at, const std::string& why) override {
        checkPosition(at);
        check(!why.empty());
        check(printableText(why));
    }

private:
    // A byte offset inside the input; a line or packet counted from 1, and
    // no more of them than the input has bytes.
    void checkPosition(moltmon::Position at) const {
        if (std::strcmp(at.unit, "byte") == 0)
            check(at.value < inputSize_);
        else
            check((std::strcmp(at.unit, "line") == 0 || std::strcmp(at.unit, "packet") == 0) && at.value >= 1 &&
                  at.value <= inputSize_);
    }

    size_t inputSize_;
    bool kiss_, records_;
    LineCheck out_;
    moltmon::SessionLines lines_;
    molt::MemoryClock clock_;
    molt::MonitorSettings settings_;
    molt::Monitor monitor_;
    uint8_t record_[molt::kMonitorFetchSize] = {};
};

// The input as a stream hands it on, a piece at a time.
struct Pieces : moltmon::ByteSource {
    Pieces(const uint8_t* d, size_t n, size_t p) : data(d), size(n), piece(p) {}
    ssize_t readSome(uint8_t* into, size_t room) override {
        const size_t n = std::min({room, piece, size - at});
        std::memcpy(into, data + at, n);
        at += n;
        return static_cast<ssize_t>(n);
    }
    const uint8_t* data;
    size_t size, piece, at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    ++data;
    --size;
    using moltmon::CaptureFormat;
    constexpr CaptureFormat kChosen[] = {CaptureFormat::Unknown, CaptureFormat::Kiss, CaptureFormat::Pcap,
                                         CaptureFormat::HexText};
    CaptureFormat format = kChosen[choice & 3];
    if (format == CaptureFormat::Unknown) format = moltmon::detectFormat(data, size);
    const bool records = (choice & 4) != 0 && format == CaptureFormat::HexText;

    // Bit 4: the input comes as a stream, in pieces of a size bits 5-7 choose.
    const bool streamed = (choice & 16) != 0;
    const size_t piece = 1 + size_t{static_cast<uint8_t>(choice >> 5)} * 37;
    Decoder decoder(size, format == CaptureFormat::Kiss, records, (choice & 8) != 0);
    switch (format) {
        case CaptureFormat::Kiss: {
            moltmon::KissReader reader(decoder);
            reader.read(data, size);
            break;
        }
        case CaptureFormat::Pcap: {
            moltmon::PcapReader reader(decoder);
            std::string error;
            if (streamed) {
                Pieces source(data, size, piece);
                uint8_t first[24];
                const auto got = static_cast<size_t>(source.readSome(first, sizeof first));
                check(reader.readStream(first, got, source, error) == error.empty());
            } else {
                check(reader.read(data, size, error) == error.empty());
            }
            break;
        }
        case CaptureFormat::HexText: {
            moltmon::HexReader reader(decoder);
            if (streamed) {
                for (size_t at = 0; at < size; at += piece) reader.feed(data + at, std::min(piece, size - at));
                reader.finish();
            } else {
                reader.read(data, size);
            }
            break;
        }
        case CaptureFormat::Unknown: break;
    }
    return 0;
}
