// The relay's frame finder: a demodulator a sampling phase, NRZI (and the
// G3RUH descrambler), HDLC flags, bit stuffing, aborts and the FCS.
#include "tests/integration/relay_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lab {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long kMarkHz = 1200, kSpaceHz = 2200;
constexpr size_t kMinFrameBytes = 17;  // two addresses, a control field, the FCS
constexpr uint16_t kGoodFcsResidue = 0xF0B8;
constexpr int16_t kLossLevel = 20000;

uint16_t fcsResidue(const uint8_t* bytes, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ bytes[i]);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    return crc;
}

std::complex<double> tone(long hz, uint64_t index, long rate) {
    // e^{-j 2 pi f n / rate} repeats every `rate` samples for a whole f.
    const double turns = static_cast<double>((index % static_cast<uint64_t>(rate)) * static_cast<uint64_t>(hz) %
                                             static_cast<uint64_t>(rate)) /
                         static_cast<double>(rate);
    return std::polar(1.0, -2 * kPi * turns);
}

}  // namespace

FrameFinder::FrameFinder(Modem modem, long rate)
    : modem_(modem),
      rate_(rate),
      samplesPerBit_(static_cast<double>(rate) / (modem == Modem::Afsk1200 ? 1200.0 : 9600.0)),
      phases_(std::clamp(static_cast<int>(samplesPerBit_), 1, kMaxPhases)),
      window_(std::clamp(static_cast<int>(std::lround(samplesPerBit_)), 1, kMaxWindow)) {
    for (int i = 0; i < phases_; ++i) phase_[i].nextDecision = samplesPerBit_ * i / phases_;
}

int16_t FrameFinder::lossSample(uint64_t index) const {
    if (modem_ == Modem::G3ruh9600) return kLossLevel;
    return static_cast<int16_t>(kLossLevel * std::imag(tone(kMarkHz, index, rate_)));
}

// The line's bit as sampled at `decision`: the level for G3RUH, for AFSK
// the stronger tone over the bit's samples.
int FrameFinder::lineBit(uint64_t decision) const {
    const size_t at = static_cast<size_t>(decision % static_cast<uint64_t>(window_));
    if (modem_ == Modem::G3ruh9600) return recent_[at] >= 0 ? 1 : 0;
    std::complex<double> mark, space;
    for (int k = 0; k < window_; ++k) {
        mark += mark_[k];
        space += space_[k];
    }
    return std::abs(mark) > std::abs(space) ? 1 : 0;
}

bool FrameFinder::feed(int16_t sample) {
    const uint64_t index = index_++;
    const size_t at = static_cast<size_t>(index % static_cast<uint64_t>(window_));
    recent_[at] = sample;
    if (modem_ == Modem::Afsk1200) {
        mark_[at] = tone(kMarkHz, index, rate_) * static_cast<double>(sample);
        space_[at] = tone(kSpaceHz, index, rate_) * static_cast<double>(sample);
    }
    bool closed = false;
    for (int i = 0; i < phases_; ++i) {
        Phase& p = phase_[i];
        if (static_cast<double>(index) < p.nextDecision) continue;
        p.nextDecision += samplesPerBit_;
        int bit = lineBit(index);
        if (modem_ == Modem::G3ruh9600) {
            const int line = bit;
            bit ^= static_cast<int>(((p.scrambler >> 16) ^ (p.scrambler >> 11)) & 1);
            p.scrambler = ((p.scrambler << 1) | static_cast<uint32_t>(line)) & 0x1FFFF;
        }
        const int data = bit == p.lastLevel ? 1 : 0;  // NRZI: no change is a one
        p.lastLevel = bit;
        if (dataBit(p, data, index)) closed = true;
    }
    return closed;
}

// One bit after NRZI; true when it closed a good frame not reported yet.
bool FrameFinder::dataBit(Phase& p, int bit, uint64_t decision) {
    p.pattern = static_cast<uint8_t>((p.pattern << 1) | bit);
    if (p.pattern == 0x7E) {
        // The flag's first seven bits went into the byte being built: a
        // frame of whole bytes has seven bits there now.
        bool good = p.inFrame && p.bitsInByte == 7 && p.length >= kMinFrameBytes &&
                    fcsResidue(p.bytes, p.length) == kGoodFcsResidue;
        const uint64_t end = decision - static_cast<uint64_t>(8 * samplesPerBit_);
        good = good && (!reported_ || p.start > lastReportedEnd_);
        if (good) {
            found_.firstSample = p.start;
            found_.lastSample = end;
            found_.length = p.length - 2;
            std::memcpy(found_.bytes, p.bytes, found_.length);
            lastReportedEnd_ = end;
            reported_ = true;
        }
        p.inFrame = true;
        p.length = 0;
        p.byte = 0;
        p.bitsInByte = 0;
        p.ones = 0;
        p.start = decision;
        return good;
    }
    if (!p.inFrame) return false;
    if (bit) {
        if (++p.ones >= 7) {  // an abort, or the idle line
            p.inFrame = false;
            return false;
        }
    } else {
        const bool stuffed = p.ones == 5;
        p.ones = 0;
        if (stuffed) return false;
    }
    p.byte = static_cast<uint8_t>(p.byte | (bit << p.bitsInByte));
    if (++p.bitsInByte == 8) {
        if (p.length == kMaxFrameBytes) {
            p.inFrame = false;
            return false;
        }
        p.bytes[p.length++] = p.byte;
        p.byte = 0;
        p.bitsInByte = 0;
    }
    return false;
}

}  // namespace lab
