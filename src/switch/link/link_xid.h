// The XID parameter field of AX.25 version 2.2: what a station says it
// takes (classes of procedures, the optional functions of reject, selective
// reject and modulo, the I field length, the window, T1 and N2), written
// and read, and the values two stations agree on.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kvx::ax25 {

struct XidParameters {
    bool halfDuplex = true;
    bool reject = true;             // takes REJ
    bool selectiveReject = false;   // takes SREJ
    bool modulo128 = false;
    int window = 0;                 // I frames it takes outstanding; 0: not said
    size_t n1 = 0;                  // the longest information field it takes, bytes; 0: not said
    uint32_t t1Ms = 0;              // 0: not said
    int retries = 0;                // 0: not said
};

// The information field of an XID frame; returns its length (0 when it does
// not fit `capacity`).
size_t encodeXid(const XidParameters& parameters, uint8_t* out, size_t capacity);

// False when the field is not a parameter field of this kind (format or
// group other than the general ones, a length that runs past the end).
// Parameters it does not know are passed over; those not given stay 0.
bool decodeXid(const uint8_t* info, size_t length, XidParameters& out);

// What both keep to: half duplex if either wants it, selective reject and
// modulo 128 only if both take them, the smaller window and I field, the
// longer T1 and the more retries. Values one side left unsaid are the other's.
XidParameters negotiateXid(const XidParameters& ours, const XidParameters& theirs);

}  // namespace kvx::ax25
