// molt_bench_capture: writes a capture of frames for the offline decoder's
// measurement, the same frames twice: as a KISS byte stream and as a pcap
// file (link type 202, each frame behind its KISS command byte, or 3, the
// frame alone), a millisecond apart. The frames are the easy mix of
// bench_frames.h, or with --varied the varied corpus of varied_frames.h from
// a seed, or with --kind only the varied frames of one kind (to measure
// what each kind costs).
//
//   molt_bench_capture [--varied SEED | --kind NAME SEED] FRAMES KISS_FILE PCAP_FILE [LINKTYPE]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_frames.h"
#include "bench/varied_frames.h"
#include "common/format/byte_order.h"

namespace {

constexpr uint8_t kFend = 0xC0, kFesc = 0xDB, kTfend = 0xDC, kTfesc = 0xDD;
constexpr uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr uint32_t kSnapLength = 65535;
constexpr uint32_t kLinkAx25 = 3;
constexpr uint32_t kLinkAx25Kiss = 202;
constexpr uint32_t kFirstSecond = 1766318400;  // a winter evening, 12:00 UTC
constexpr int kRadioPorts = 3;

using molt::writeLittle16;
using molt::writeLittle32;

bool writeAll(std::FILE* f, const uint8_t* data, size_t count) { return std::fwrite(data, 1, count, f) == count; }

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: molt_bench_capture [--varied SEED | --kind NAME SEED] FRAMES KISS_FILE PCAP_FILE [3|202]\n"
        "  NAME: I_text, UI_text, S, U, NETROM, NODES, IP or ARP\n";
    bool varied = false, oneKind = false;
    molt::bench::VariedKind kind = molt::bench::VariedKind::IText;
    uint64_t seed = 0;
    if (argc > 2 && std::strcmp(argv[1], "--varied") == 0) {
        varied = true;
        seed = std::strtoull(argv[2], nullptr, 10);
        argc -= 2;
        argv += 2;
    } else if (argc > 3 && std::strcmp(argv[1], "--kind") == 0) {
        if (!molt::bench::variedKindNamed(argv[2], kind)) {
            std::fprintf(stderr, "molt_bench_capture: no frame kind '%s'\n%s", argv[2], kUsage);
            return 2;
        }
        varied = oneKind = true;
        seed = std::strtoull(argv[3], nullptr, 10);
        argc -= 3;
        argv += 3;
    }
    if (argc < 4 || argc > 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const long frames = std::atol(argv[1]);
    const uint32_t link = argc == 5 ? static_cast<uint32_t>(std::atol(argv[4])) : kLinkAx25Kiss;
    if (frames <= 0 || (link != kLinkAx25 && link != kLinkAx25Kiss)) {
        std::fputs("molt_bench_capture: FRAMES must be positive and the link type 3 or 202\n", stderr);
        return 2;
    }
    std::FILE* kiss = std::fopen(argv[2], "wb");
    std::FILE* pcap = std::fopen(argv[3], "wb");
    if (!kiss || !pcap) {
        std::perror("molt_bench_capture");
        return 1;
    }
    uint8_t header[24] = {};
    writeLittle32(header, kPcapMagic);
    writeLittle16(header + 4, 2);
    writeLittle16(header + 6, 4);
    writeLittle32(header + 16, kSnapLength);
    writeLittle32(header + 20, link);
    bool ok = writeAll(pcap, header, sizeof header);

    static_assert(molt::bench::kMaxVariedFrame >= molt::bench::kMaxBenchFrame);
    molt::bench::VariedFrames variedFrames(seed);
    uint8_t frame[molt::bench::kMaxVariedFrame];
    uint8_t stream[2 * molt::bench::kMaxVariedFrame + 4];
    uint8_t record[16 + 1 + molt::bench::kMaxVariedFrame];
    for (long i = 0; i < frames && ok; ++i) {
        const uint32_t serial = static_cast<uint32_t>(i);
        size_t length;
        if (oneKind) {
            length = variedFrames.make(kind, frame);
        } else if (varied) {
            length = variedFrames.next(frame);
        } else {
            uint8_t mixed[molt::bench::kMaxBenchFrame];
            length = molt::bench::makeFrame(molt::bench::mixedKind(serial), serial, mixed);
            std::memcpy(frame, mixed, length);
        }
        const uint8_t command = static_cast<uint8_t>((serial % kRadioPorts) << 4);

        size_t n = 0;
        stream[n++] = kFend;
        stream[n++] = command;
        for (size_t b = 0; b < length; ++b) {
            if (frame[b] == kFend) {
                stream[n++] = kFesc;
                stream[n++] = kTfend;
            } else if (frame[b] == kFesc) {
                stream[n++] = kFesc;
                stream[n++] = kTfesc;
            } else {
                stream[n++] = frame[b];
            }
        }
        stream[n++] = kFend;
        ok = writeAll(kiss, stream, n);

        const size_t captured = length + (link == kLinkAx25Kiss ? 1 : 0);
        writeLittle32(record, kFirstSecond + static_cast<uint32_t>(i / 1000));
        writeLittle32(record + 4, static_cast<uint32_t>(i % 1000) * 1000);
        writeLittle32(record + 8, static_cast<uint32_t>(captured));
        writeLittle32(record + 12, static_cast<uint32_t>(captured));
        size_t at = 16;
        if (link == kLinkAx25Kiss) record[at++] = command;
        std::memcpy(record + at, frame, length);
        ok = ok && writeAll(pcap, record, at + length);
    }
    ok = ok && std::fclose(kiss) == 0;
    ok = std::fclose(pcap) == 0 && ok;
    if (!ok) {
        std::perror("molt_bench_capture: writing");
        return 1;
    }
    return 0;
}
