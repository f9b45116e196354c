#include "common/host/switch_host.h"

#include <algorithm>

namespace molt {

bool SwitchHost::switchPresent() {
    uint8_t found[kSignatureLength] = {};
    if (!resident_.readSignature(vector_, found)) return false;
    return std::equal(found, found + kSignatureLength, kSwitchSignature);
}

uint16_t SwitchHost::receiveData(uint8_t* buffer, uint16_t capacity) {
    // A switch that claims more than the buffer holds is bounded here, so
    // nothing past the buffer is ever looked at.
    return std::min(resident_.receiveData(port_, buffer, capacity), capacity);
}

}  // namespace molt
