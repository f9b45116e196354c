// The radio relay's ear: finds the AX.25 frames in one station's transmitted
// audio (1200 bit/s AFSK or 9600 bit/s G3RUH, as the software TNC makes
// them), so that the channel can lose single frames inside a burst. The
// audio is the station's own, before the mix, so a plain demodulator reads
// it without error; several sampling phases run side by side because a
// transmission may start anywhere in the stream. Only frames whose FCS
// holds are reported, each once, with the samples its bits occupy.
#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>

namespace lab {

enum class Modem { Afsk1200, G3ruh9600 };

// The longest frame kept: the TNC's largest information field (2048) and
// the addresses, control and FCS around it.
constexpr size_t kMaxFrameBytes = 2200;

struct FoundFrame {
    uint64_t firstSample = 0;  // where its first bit (after the opening flag) starts
    uint64_t lastSample = 0;   // where its last bit (before the closing flag) ends
    uint8_t bytes[kMaxFrameBytes] = {};
    size_t length = 0;  // without the FCS
};

class FrameFinder {
public:
    FrameFinder(Modem modem, long rate);

    // Takes the stream's next sample; true when that sample closed a frame,
    // which found() then holds until the next call.
    bool feed(int16_t sample);
    const FoundFrame& found() const { return found_; }

    // What a receiver hears in place of the samples of a frame it is to
    // lose: a steady mark (AFSK) or level (G3RUH), which its HDLC decoder
    // reads as a run of ones, an abort, whatever its bit clock does.
    int16_t lossSample(uint64_t index) const;
    double samplesPerBit() const { return samplesPerBit_; }

private:
    static constexpr int kMaxPhases = 8;
    static constexpr int kMaxWindow = 64;  // samples a bit, AFSK at up to 76.8 kHz

    struct Phase {
        double nextDecision = 0;  // sample index of this phase's next bit
        uint32_t scrambler = 0;   // the last 17 line bits, for G3RUH
        int lastLevel = 0;        // the previous (descrambled) level, for NRZI
        uint8_t pattern = 0;      // the last 8 data bits, to spot flags
        int ones = 0;             // ones in a row, for stuffing and aborts
        bool inFrame = false;
        uint8_t byte = 0;
        int bitsInByte = 0;
        size_t length = 0;
        uint64_t start = 0;  // sample of the frame's first bit
        uint8_t bytes[kMaxFrameBytes] = {};
    };

    int lineBit(uint64_t decision) const;
    bool dataBit(Phase& p, int bit, uint64_t decision);

    Modem modem_;
    long rate_;
    double samplesPerBit_;
    int phases_;
    int window_;
    uint64_t index_ = 0;  // of the next sample fed
    // The last samples, and for AFSK their products with the two tones.
    int16_t recent_[kMaxWindow] = {};
    std::complex<double> mark_[kMaxWindow], space_[kMaxWindow];
    Phase phase_[kMaxPhases];
    FoundFrame found_;
    uint64_t lastReportedEnd_ = 0;
    bool reported_ = false;
};

}  // namespace lab
