// AX.25 frames in UDP datagrams between stations: each datagram is one
// frame, addresses first, with no flags and no bit stuffing, followed by
// its frame check sequence as it goes on the air (CRC-16/X.25, low byte
// first). The port number a peer listens on when the settings name none.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ax25/ax25_vocabulary.h"

namespace kvx::axudp {

constexpr uint16_t kDefaultPort = 10093;
constexpr size_t kFcsSize = 2;
// Two addresses and a control byte: nothing shorter is a frame.
constexpr size_t kMinFrame = 15;
constexpr size_t kMaxFrame = molt::ax25::kMaxRadioFrame;
constexpr size_t kMaxDatagram = kMaxFrame + kFcsSize;

// The CRC-16/X.25 of the bytes (reflected 0x1021, start 0xFFFF, inverted).
uint16_t fcs(const uint8_t* data, size_t length);

// The datagram of one frame; its length, 0 when the frame is shorter than
// kMinFrame, longer than kMaxFrame or does not fit `capacity`.
size_t encode(const uint8_t* frame, size_t length, uint8_t* out, size_t capacity);

enum class Check { Good, TooShort, TooLong, BadFcs };
// Whether a datagram holds a whole frame (its first length - kFcsSize bytes).
Check check(const uint8_t* datagram, size_t length);

// "host:port", "[v6 address]:port", or a host alone for kDefaultPort.
bool splitAddress(const std::string& text, std::string& host, uint16_t& port);

}  // namespace kvx::axudp
