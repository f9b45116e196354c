// Bytes sent and received since the start or the last reported disconnection.
#pragma once
#include <cstdint>

namespace molt {

struct SessionCounters {
    uint32_t bytesSent = 0;
    uint32_t bytesReceived = 0;
};

}  // namespace molt
