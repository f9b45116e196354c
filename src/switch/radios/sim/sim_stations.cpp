// What the board and the echo station say.
#include "switch/radios/sim/sim_stations.h"

#include <algorithm>
#include <cstring>

namespace kvx {
namespace {

struct BoardMessage {
    const char* to;
    const char* from;
    const char* date;
    const char* subject;
    const char* body;
};

constexpr BoardMessage kMessages[] = {
    {"ALL", "W1XYZ", "02-Mar", "Club meeting Thursday",
     "The radio club meets Thursday at 19:30 in the library annex.\r"
     "Bring a friend; coffee is on the treasurer.\r"},
    {"ALL", "KB1FOX", "05-Mar", "Digipeater on the hill back on air",
     "The hilltop digipeater is back after the storm.\r"
     "New feedline and a new battery: please report how it hears you.\r"},
    {"ALL", "N1QRP", "09-Mar", "Swap meet Saturday",
     "Tables open at 08:00 in the fire station lot.\r"
     "I have two 2 m rigs and a box of connectors for sale.\r"},
    {"SYSOP", "K1ABC", "11-Mar", "Forwarding schedule",
     "Forwarding to the state hub now runs every hour on the hour.\r"},
    {"ALL", "W1XYZ", "14-Mar", "Packet net tonight",
     "Packet net tonight at 20:00: connect to the board and leave a\r"
     "message with your name and town. 73!\r"},
};
constexpr unsigned kMessageCount = sizeof kMessages / sizeof kMessages[0];

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

void addCallsign(StationReply& out, const Callsign& call) {
    char text[kCallsignTextSize];
    out.add(std::string_view(text, static_cast<size_t>(call.format(text))));
}

void addPadded(StationReply& out, std::string_view s, size_t width) {
    out.add(s);
    for (size_t i = s.size(); i < width; ++i) out.add(" ");
}

void boardPrompt(const StationCall& call, StationReply& out) {
    addCallsign(out, call.self);
    out.add("> ");
}

void boardList(StationReply& out) {
    out.add("Msg# Size To     From   Date   Subject\r");
    for (unsigned i = kMessageCount; i > 0; --i) {
        const BoardMessage& m = kMessages[i - 1];
        out.addNumber(i, 4);
        out.addNumber(static_cast<unsigned>(std::strlen(m.body)), 5);
        out.add(" ");
        addPadded(out, m.to, 7);
        addPadded(out, m.from, 7);
        addPadded(out, m.date, 7);
        out.add(m.subject);
        out.add("\r");
    }
}

void boardRead(std::string_view argument, StationReply& out) {
    unsigned number = 0;
    bool digits = !argument.empty() && argument.size() <= 3;
    for (char c : argument) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (!digits || number == 0 || number > kMessageCount) {
        out.add("Which message? R 1 to R ");
        out.addNumber(kMessageCount);
        out.add("\r");
        return;
    }
    const BoardMessage& m = kMessages[number - 1];
    out.add("Msg #");
    out.addNumber(number);
    out.add(" from ");
    out.add(m.from);
    out.add(" to ");
    out.add(m.to);
    out.add(", ");
    out.add(m.date);
    out.add("\rSubject: ");
    out.add(m.subject);
    out.add("\r\r");
    out.add(m.body);
    out.add("[End of message #");
    out.addNumber(number);
    out.add("]\r");
}

}  // namespace

void StationReply::add(std::string_view s) {
    const size_t n = std::min(s.size(), kCapacity - length);
    std::memcpy(text + length, s.data(), n);
    length += n;
}

void StationReply::addNumber(unsigned value, int width) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) add(" ");
    while (n > 0) add(std::string_view(&digits[--n], 1));
}

// What a far station could send to upset a terminal that passed bytes on:
// every byte value, 32 a line, then escape sequences that would clear the
// screen and change colours, in 7-bit and 8-bit form.
void characterTest(StationReply& out) {
    out.add("Character test: every byte, 32 a line\r");
    for (int row = 0; row < 8; ++row) {
        char bytes[32];
        for (int i = 0; i < 32; ++i) bytes[i] = static_cast<char>(row * 32 + i);
        out.add(std::string_view(bytes, sizeof bytes));
        out.add("\r");
    }
    out.add("Sequences: \x1b[2J\x1b[31mred\x1b[0m \x9b" "2J \x1b]0;title\x07 end\r");
}

void stationGreeting(const StationCall& call, StationReply& out) {
    switch (call.kind) {
        case StationKind::Board:
            out.add("[KVX-BBS-1.0-H$]\rWelcome to the ");
            addCallsign(out, call.self);
            out.add(" message board, ");
            addCallsign(out, call.caller);
            out.add(".\r");
            out.addNumber(kMessageCount);
            out.add(" messages. L list, R n read, B bye, H help\r");
            boardPrompt(call, out);
            return;
        case StationKind::Echo:
            addCallsign(out, call.self);
            out.add(" echo station: every line comes back\r");
            return;
        case StationKind::Pattern:
            characterTest(out);
            return;
        case StationKind::None: return;
    }
}

void stationAnswer(const StationCall& call, std::string_view line, StationReply& out) {
    if (call.kind == StationKind::Echo) {
        out.add(line);
        out.add("\r");
        return;
    }
    if (call.kind == StationKind::Pattern) {
        characterTest(out);
        return;
    }
    if (call.kind != StationKind::Board) return;

    const std::string_view command = trim(line);
    const char first = command.empty() ? '\0' : upper(command.front());
    const std::string_view argument = command.empty() ? command : trim(command.substr(1));
    switch (first) {
        case '\0': break;
        case 'L': boardList(out); break;
        case 'R': boardRead(argument, out); break;
        case 'H': out.add("L list, R n read message n, B bye\r"); break;
        case 'B':
            out.add("73 de ");
            addCallsign(out, call.self);
            out.add(", goodbye ");
            addCallsign(out, call.caller);
            out.add("\r");
            out.hangUp = true;
            return;
        default: out.add("Eh? L, R n, B or H\r"); break;
    }
    boardPrompt(call, out);
}

}  // namespace kvx
