// Where the switch writes every frame of its radio ports, and in which of
// the two file formats Wireshark and tshark open: pcapng with one interface
// per radio port, or classic pcap with the port in a KISS byte.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvx {

enum class CaptureFormat { Pcapng, Pcap };

struct CaptureSettings {
    std::string path;  // empty: no capture
    CaptureFormat format = CaptureFormat::Pcapng;
    // A file that would grow past this is kept as PATH.1 (the older ones
    // moving on to PATH.2 ... and the oldest dropped) and a new one begun;
    // 0 for no limit.
    uint64_t maxBytes = 0;
};

// The numbered files kept beside the one written, when the size is limited.
constexpr int kCaptureFilesKept = 4;

inline std::optional<CaptureFormat> captureFormatNamed(std::string_view name) {
    if (name == "pcapng") return CaptureFormat::Pcapng;
    if (name == "pcap") return CaptureFormat::Pcap;
    return std::nullopt;
}

}  // namespace kvx
