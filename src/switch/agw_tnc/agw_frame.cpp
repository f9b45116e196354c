// Encoding and assembly of AGW protocol frames.
#include "switch/agw_tnc/agw_frame.h"

#include <algorithm>
#include <cstring>

#include "common/format/byte_order.h"

namespace kvx {

using molt::readLittle32;
using molt::writeLittle32;

void encodeAgwHeader(const AgwHeader& header, uint8_t out[kAgwHeaderSize]) {
    std::memset(out, 0, kAgwHeaderSize);
    out[agwfield::kPort] = header.port;
    out[agwfield::kKind] = static_cast<uint8_t>(header.kind);
    out[agwfield::kPid] = header.pid;
    std::memcpy(out + agwfield::kCallFrom, header.callFrom, kAgwCallSize);
    std::memcpy(out + agwfield::kCallTo, header.callTo, kAgwCallSize);
    writeLittle32(out + agwfield::kDataLength, header.dataLength);
    writeLittle32(out + agwfield::kUser, header.user);
}

AgwHeader decodeAgwHeader(const uint8_t in[kAgwHeaderSize]) {
    AgwHeader header;
    header.port = in[agwfield::kPort];
    header.kind = static_cast<char>(in[agwfield::kKind]);
    header.pid = in[agwfield::kPid];
    std::memcpy(header.callFrom, in + agwfield::kCallFrom, kAgwCallSize);
    std::memcpy(header.callTo, in + agwfield::kCallTo, kAgwCallSize);
    header.dataLength = readLittle32(in + agwfield::kDataLength);
    header.user = readLittle32(in + agwfield::kUser);
    return header;
}

void setAgwCall(char (&field)[kAgwCallSize], std::string_view call) {
    std::memset(field, 0, kAgwCallSize);
    std::memcpy(field, call.data(), std::min(call.size(), kAgwCallSize));
}

std::string_view agwCall(const char (&field)[kAgwCallSize]) {
    size_t n = 0;
    while (n < kAgwCallSize && field[n] != '\0' && field[n] != ' ') ++n;
    return {field, n};
}

AgwFrameReader::Result AgwFrameReader::feed(const uint8_t*& data, size_t& count) {
    while (count > 0 || (have_ == kAgwHeaderSize && header_.dataLength == 0)) {
        if (have_ < kAgwHeaderSize) {
            size_t take = std::min(count, kAgwHeaderSize - have_);
            std::memcpy(headerBytes_ + have_, data, take);
            have_ += take;
            data += take;
            count -= take;
            if (have_ < kAgwHeaderSize) return Result::NeedMore;
            header_ = decodeAgwHeader(headerBytes_);
            if (header_.dataLength > kAgwMaxDataLength) return Result::TooLong;
            continue;
        }
        size_t got = have_ - kAgwHeaderSize;
        size_t take = std::min<size_t>(count, header_.dataLength - got);
        std::memcpy(data_ + got, data, take);
        have_ += take;
        data += take;
        count -= take;
        if (have_ - kAgwHeaderSize == header_.dataLength) {
            have_ = 0;
            return Result::Frame;
        }
    }
    return Result::NeedMore;
}

}  // namespace kvx
