// The AGW packet-engine protocol as a TCP client sees it: every message is a
// 36-byte little-endian header followed by the data it announces.
//
//   offset  0  port (u8, 0-based radio port)     4  kind (one character)
//           6  PID (u8)                          8  call from (10 bytes, NUL padded)
//          18  call to (10 bytes, NUL padded)   28  data length (u32)
//          32  user (u32, unused)
//
// A data length above what the protocol ever carries is a protocol error:
// the reader says so before it takes any of the data, so a hostile or broken
// server can never make it buffer more than kAgwMaxDataLength.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvx {

constexpr size_t kAgwHeaderSize = 36;
constexpr size_t kAgwCallSize = 10;
constexpr uint32_t kAgwMaxDataLength = 64 * 1024;

namespace agwfield {
constexpr size_t kPort = 0;
constexpr size_t kKind = 4;
constexpr size_t kPid = 6;
constexpr size_t kCallFrom = 8;
constexpr size_t kCallTo = 18;
constexpr size_t kDataLength = 28;
constexpr size_t kUser = 32;
}  // namespace agwfield

// The kinds this client sends or reads.
namespace agwkind {
constexpr char kVersion = 'R';
constexpr char kLogin = 'P';
constexpr char kRegister = 'X';
constexpr char kUnregister = 'x';
constexpr char kPorts = 'G';
constexpr char kRawMonitor = 'k';   // a toggle: the server's answer frames are 'K'
constexpr char kTextMonitor = 'm';  // a toggle: the server's answer frames are 'U', 'I', 'S', 'T'
constexpr char kRawFrame = 'K';
constexpr char kOwnFrameText = 'T';
constexpr char kConnect = 'C';
constexpr char kConnectVia = 'v';
constexpr char kData = 'D';
constexpr char kDisconnect = 'd';
constexpr char kOutstanding = 'Y';
constexpr char kUnproto = 'M';
constexpr char kUnprotoVia = 'V';
}  // namespace agwkind

struct AgwHeader {
    uint8_t port = 0;
    char kind = 0;
    uint8_t pid = 0;
    char callFrom[kAgwCallSize] = {};
    char callTo[kAgwCallSize] = {};
    uint32_t dataLength = 0;
    uint32_t user = 0;
};

void encodeAgwHeader(const AgwHeader& header, uint8_t out[kAgwHeaderSize]);
AgwHeader decodeAgwHeader(const uint8_t in[kAgwHeaderSize]);

// A call field: the call, cut at 10 characters, NUL padded.
void setAgwCall(char (&field)[kAgwCallSize], std::string_view call);
// The call in a field: up to the first NUL or blank, at most 10 characters.
std::string_view agwCall(const char (&field)[kAgwCallSize]);

// Assembles frames from a byte stream, in fixed storage.
class AgwFrameReader {
public:
    enum class Result { NeedMore, Frame, TooLong };

    // Takes bytes from `data` (advancing it and lowering `count`) until a
    // frame is whole (Frame: header() and data() hold it until the next
    // feed), the bytes run out (NeedMore), or a header announces too much
    // data (TooLong: the stream is unusable; reset() before reusing).
    Result feed(const uint8_t*& data, size_t& count);
    void reset() { have_ = 0; }

    const AgwHeader& header() const { return header_; }
    const uint8_t* data() const { return data_; }

private:
    uint8_t headerBytes_[kAgwHeaderSize] = {};
    size_t have_ = 0;  // bytes of the current frame taken so far, header included
    AgwHeader header_;
    uint8_t data_[kAgwMaxDataLength] = {};
};

}  // namespace kvx
