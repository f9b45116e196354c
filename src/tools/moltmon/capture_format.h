// Telling a capture's format from its first bytes: the pcap magic in either
// byte order or pcapng's section header, a KISS stream's opening FEND, or
// hexadecimal text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/moltmon/kiss_reader.h"
#include "tools/moltmon/pcap_reader.h"

namespace moltmon {

enum class CaptureFormat { Kiss, Pcap, HexText, Unknown };

inline CaptureFormat detectFormat(const uint8_t* data, size_t size) {
    if (size >= 4 && pcap::isMagic(molt::readLittle32(data)))
        return CaptureFormat::Pcap;
    if (size >= 1 && data[0] == kiss::kFend) return CaptureFormat::Kiss;
    // Text: the first line (or the first 256 bytes of it) holds only printable
    // ASCII and blanks.
    for (size_t i = 0; i < size && i < 256 && data[i] != '\n'; ++i) {
        const uint8_t c = data[i];
        if (c != '\t' && c != '\r' && (c < 0x20 || c > 0x7E)) return CaptureFormat::Unknown;
    }
    return CaptureFormat::HexText;
}

inline std::optional<CaptureFormat> formatNamed(std::string_view name) {
    if (name == "kiss") return CaptureFormat::Kiss;
    if (name == "pcap") return CaptureFormat::Pcap;
    if (name == "hex") return CaptureFormat::HexText;
    return std::nullopt;
}

}  // namespace moltmon
