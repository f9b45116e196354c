// The far stations of the simulated channel that answer a connect: a message
// board that lists and reads a handful of messages and says goodbye on B, and
// an echo station that sends every line back, a character-test station that
// sends every byte value and a few terminal control sequences. A connect to any other callsign
// gets no answer.
#pragma once
#include <cstddef>
#include <string_view>

#include "switch/link/callsign.h"

namespace kvx {

enum class StationKind { None, Board, Echo, Pattern };

struct StationReply {
    static constexpr size_t kCapacity = 2048;
    char text[kCapacity] = {};
    size_t length = 0;
    bool hangUp = false;  // the station ends the link after this text

    void add(std::string_view s);
    void addNumber(unsigned value, int width = 0);
};

struct StationCall {
    StationKind kind = StationKind::None;
    const Callsign& self;    // the station's own callsign
    const Callsign& caller;  // who connected to it
};

void stationGreeting(const StationCall& call, StationReply& out);
// One line the caller sent, without its CR.
void stationAnswer(const StationCall& call, std::string_view line, StationReply& out);

}  // namespace kvx
