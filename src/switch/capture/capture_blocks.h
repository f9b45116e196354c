// The bytes of a capture file, little-endian whatever the host: the pcapng
// section header, one interface description per radio port (link type 3,
// AX.25 alone, named "port1", "port2", ...) and an enhanced packet block per
// frame with its direction in the flags and, for a frame that is not
// exactly what went on the air, a comment saying so; or the classic pcap
// file header
// (link type 202) and a record per frame behind a KISS data byte whose high
// nibble is the radio port less one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvx::capture {

constexpr uint32_t kLinkAx25 = 3;
constexpr uint32_t kLinkAx25Kiss = 202;
constexpr uint32_t kSnapLength = 65535;
// Longer frames are written cut to this, with their whole length recorded.
constexpr size_t kMaxFrameBytes = 2048;
// A packet comment is cut to this.
constexpr size_t kMaxCommentBytes = 200;
// Room for the largest block: an enhanced packet block of the longest frame
// with the longest comment.
constexpr size_t kMaxBlockBytes = kMaxFrameBytes + kMaxCommentBytes + 64;
constexpr uint8_t kMaxPcapPort = 16;  // what a KISS byte's nibble holds

size_t sectionHeader(uint8_t* out);
size_t interfaceDescription(uint8_t* out, uint8_t radioPort);
// `interface` counts from 0 in the order the descriptions were written;
// an empty `comment` writes none.
size_t enhancedPacket(uint8_t* out, uint32_t interface, bool sent, int64_t unixMicroseconds, const uint8_t* frame,
                      size_t length, std::string_view comment = {});

size_t pcapFileHeader(uint8_t* out);
size_t pcapRecord(uint8_t* out, uint8_t radioPort, int64_t unixMicroseconds, const uint8_t* frame, size_t length);

}  // namespace kvx::capture
