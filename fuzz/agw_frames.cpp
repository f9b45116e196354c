// Any byte stream from an AGW server through the frame reader, in pieces
// of any size, and each whole frame through what the bridge does with it:
// the port list, the station's own frames rebuilt from their monitor text,
// and raw frames, the last two on into the frame monitor. The first input
// byte sets the piece size and the capacity the rebuilt frame must fit.
// Checked besides memory safety: no frame announces more data than the
// reader's limit; a header survives encoding and decoding; a rebuilt frame
// fits the room it was given and holds at least two addresses and a
// control byte; the port list keeps to its size with ended descriptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "switch/agw_tnc/agw_frame.h"
#include "switch/agw_tnc/agw_own_frame.h"
#include "switch/agw_tnc/agw_ports.h"
#include "common/monitor/monitor.h"
#include "common/platform/memory_clock.h"

namespace {

constexpr size_t kMinFrameLength = 15;  // two addresses and a control byte
constexpr size_t kMaxText = 8192;

void check(bool holds) {
    if (!holds) std::abort();
}

struct CountingSink : molt::CharSink {
    void emitChar(uint8_t) override { check(++count < kMaxText); }
    size_t count = 0;
};

struct Bridge {
    std::unique_ptr<kvx::AgwFrameReader> reader = std::make_unique<kvx::AgwFrameReader>();
    kvx::AgwPorts radioPorts;
    CountingSink sink;
    molt::MemoryClock clock;
    molt::MonitorSettings settings;
    molt::Monitor monitor{sink, clock, settings};
    uint8_t record[molt::kMonitorFetchSize] = {};
    size_t frameRoom = molt::record::kMaxFrameLength;

    Bridge() { settings.monitorOn = 1; }

    void show(uint8_t port, const uint8_t* frame, size_t length) {
        sink.count = 0;
        if (molt::fillMonitorRecord(record, port, frame, length, 0)) monitor.monitorStep(record);
    }

    void handle(const kvx::AgwHeader& header, const uint8_t* data) {
        check(header.dataLength <= kvx::kAgwMaxDataLength);
        uint8_t encoded[kvx::kAgwHeaderSize];
        kvx::encodeAgwHeader(header, encoded);
        const kvx::AgwHeader again = kvx::decodeAgwHeader(encoded);
        check(again.port == header.port && again.kind == header.kind && again.pid == header.pid &&
              again.dataLength == header.dataLength && again.user == header.user &&
              std::memcmp(again.callFrom, header.callFrom, kvx::kAgwCallSize) == 0 &&
              std::memcmp(again.callTo, header.callTo, kvx::kAgwCallSize) == 0);
        const uint8_t port = static_cast<uint8_t>((header.port + 1) & molt::kPortNumberMask);
        switch (header.kind) {
            case kvx::agwkind::kPorts: {
                radioPorts.setPorts(data, header.dataLength);
                kvx::PortListing ports[kvx::AgwPorts::kMaxPorts + 1];
                const int count = radioPorts.listPorts(ports, kvx::AgwPorts::kMaxPorts + 1);
                check(count >= 0 && count <= kvx::AgwPorts::kMaxPorts);
                for (int i = 0; i < count; ++i)
                    check(std::memchr(ports[i].description, '\0', kvx::kPortDescriptionSize) != nullptr);
                break;
            }
            case kvx::agwkind::kOwnFrameText: {
                auto frame = std::make_unique<uint8_t[]>(frameRoom);
                const size_t n = kvx::rebuildOwnFrame(data, header.dataLength, frame.get(), frameRoom);
                check(n <= frameRoom);
                if (n == 0) break;
                check(n >= kMinFrameLength);
                show(port | molt::kPortSentBit, frame.get(), n);
                break;
            }
            case kvx::agwkind::kRawFrame:
                if (header.dataLength >= 1) show(port, data + 1, header.dataLength - 1);
                break;
            default: break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = (data[0] & 0x0F) == 0 ? 4096 : (data[0] & 0x0F);
    auto bridge = std::make_unique<Bridge>();
    bridge->frameRoom = (data[0] & 0x10) ? 40 + (data[0] >> 5) * 8 : molt::record::kMaxFrameLength;
    ++data;
    --size;
    while (size > 0) {
        size_t count = size < piece ? size : piece;
        const uint8_t* at = data;
        data += count;
        size -= count;
        while (count > 0) {
            switch (bridge->reader->feed(at, count)) {
                case kvx::AgwFrameReader::Result::NeedMore: break;
                case kvx::AgwFrameReader::Result::Frame:
                    bridge->handle(bridge->reader->header(), bridge->reader->data());
                    continue;
                case kvx::AgwFrameReader::Result::TooLong: bridge->reader->reset(); continue;
            }
            break;
        }
    }
    return 0;
}
