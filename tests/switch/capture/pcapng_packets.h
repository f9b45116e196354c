// The enhanced packet blocks of a little-endian pcapng file, taken apart
// here by their byte offsets, not by the writer's own code, so that a fault
// there cannot hide itself: each packet's interface, bytes and comments.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvxtest {

struct PcapngPacket {
    uint32_t interface = 0;
    std::string bytes;
    std::vector<std::string> comments;
};

inline uint32_t pcapngU32(const std::string& f, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(f[at])) | static_cast<uint32_t>(static_cast<uint8_t>(f[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(f[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(f[at + 3])) << 24;
}
inline uint16_t pcapngU16(const std::string& f, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8);
}

// Empty, with `error` set, when the file is not well formed.
inline std::vector<PcapngPacket> pcapngPackets(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    const std::string f{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<PcapngPacket> packets;
    for (size_t at = 0; at < f.size();) {
        if (f.size() - at < 12) return error = "a block cut short at " + std::to_string(at), std::vector<PcapngPacket>{};
        const uint32_t type = pcapngU32(f, at), total = pcapngU32(f, at + 4);
        if (total < 12 || total % 4 != 0 || total > f.size() - at || pcapngU32(f, at + total - 4) != total)
            return error = "a bad block length at " + std::to_string(at), std::vector<PcapngPacket>{};
        if (type == 6) {
            PcapngPacket p;
            p.interface = pcapngU32(f, at + 8);
            const uint32_t captured = pcapngU32(f, at + 20);
            p.bytes = f.substr(at + 28, captured);
            size_t option = at + 28 + (captured + 3) / 4 * 4;
            while (option + 4 <= at + total - 4) {
                const uint16_t code = pcapngU16(f, option), length = pcapngU16(f, option + 2);
                if (code == 0) break;
                if (code == 1) p.comments.push_back(f.substr(option + 4, length));
                option += 4 + (length + 3u) / 4 * 4;
            }
            if (option + 4 > at + total - 4)
                return error = "options without their end at " + std::to_string(at), std::vector<PcapngPacket>{};
            packets.push_back(p);
        }
        at += total;
    }
    return packets;
}

}  // namespace kvxtest
