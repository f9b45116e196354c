// The node command interpreter: command words, argument parsing and the
// reply texts.
#include "switch/node/node_commands.h"

#include <algorithm>
#include <cstring>

#include "switch/node/link_messages.h"

namespace kvx {
namespace {

constexpr int kMaxListedPorts = 16;
constexpr int kMaxListedHeard = 20;

enum class Command { Connect, Disconnect, Bye, Ports, Heard, Unproto, Help, Unknown };

struct CommandName {
    std::string_view name;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"CONNECT", Command::Connect}, {"DISCONNECT", Command::Disconnect}, {"BYE", Command::Bye},
    {"PORTS", Command::Ports},     {"MHEARD", Command::Heard},          {"UNPROTO", Command::Unproto},
    {"HELP", Command::Help},
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// A word names the one command it is a prefix of.
Command lookUp(std::string_view word) {
    if (word == "?") return Command::Help;
    Command found = Command::Unknown;
    int matches = 0;
    for (const CommandName& c : kCommands) {
        if (word.size() > c.name.size()) continue;
        if (sameWord(word, c.name.substr(0, word.size()))) {
            found = c.command;
            ++matches;
        }
    }
    return matches == 1 ? found : Command::Unknown;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

// Splits off the next word; separators are blanks, tabs and commas.
std::string_view nextWord(std::string_view& rest) {
    size_t start = 0;
    while (start < rest.size() && isSeparator(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view word = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return word;
}

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// A port number: one to three decimal digits.
bool parsePortNumber(std::string_view word, unsigned& out) {
    if (word.empty() || word.size() > 3) return false;
    unsigned value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    out = value;
    return true;
}

// One reply line built in place.
class ReplyLine {
public:
    ReplyLine& text(std::string_view s) {
        const size_t n = std::min(s.size(), sizeof buffer_ - 1 - length_);
        std::memcpy(buffer_ + length_, s.data(), n);
        length_ += n;
        return *this;
    }
    ReplyLine& number(uint32_t value) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) text(std::string_view(&digits[--n], 1));
        return *this;
    }
    ReplyLine& twoDigits(uint32_t value) {
        const char d[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
        return text(std::string_view(d, 2));
    }
    ReplyLine& callsign(const Callsign& call) {
        char t[kCallsignTextSize];
        const int n = call.format(t);
        return text(std::string_view(t, static_cast<size_t>(n)));
    }
    ReplyLine& padTo(size_t column) {
        while (length_ < column && length_ < sizeof buffer_ - 1) buffer_[length_++] = ' ';
        return *this;
    }
    void send(NodeOutput& out) {
        buffer_[length_++] = '\r';
        out.nodeText(std::string_view(buffer_, length_));
    }

private:
    char buffer_[128] = {};
    size_t length_ = 0;
};

}  // namespace

void NodeCommands::reply(std::string_view text) { ReplyLine().text(text).send(out_); }

void NodeCommands::greet() { ReplyLine().text("KVX switch ").callsign(station_).text(" - H for help").send(out_); }

void NodeCommands::receive(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') continue;
        if (c == '\r') {
            if (overflow_)
                reply("Line too long");
            else
                execute(std::string_view(line_, length_));
            reset();
        } else if (length_ < sizeof line_) {
            line_[length_++] = c;
        } else {
            overflow_ = true;
        }
    }
}

void NodeCommands::execute(std::string_view line) {
    std::string_view rest = line;
    const std::string_view word = nextWord(rest);
    if (word.empty()) return;
    switch (lookUp(word)) {
        case Command::Connect: return connect(rest);
        case Command::Disconnect:
        case Command::Bye: return disconnect();
        case Command::Ports: return ports();
        case Command::Heard: return heard(rest);
        case Command::Unproto: return unproto(rest);
        case Command::Help: return help();
        case Command::Unknown: break;
    }
    ReplyLine().text("Unknown command ").text(word.substr(0, 20)).text(", H for help").send(out_);
}

uint8_t NodeCommands::choosePort(unsigned number) {
    PortListing list[kMaxListedPorts];
    const int count = radio_.listPorts(list, kMaxListedPorts);
    if (count <= 0) {
        reply("No radio ports");
        return 0;
    }
    if (number == 0) return list[0].number;
    for (int i = 0; i < count; ++i)
        if (list[i].number == number) return list[i].number;
    ReplyLine().text("No such port ").number(number).send(out_);
    return 0;
}

void NodeCommands::connect(std::string_view arguments) {
    constexpr std::string_view usage = "Usage: C [port] callsign [VIA digi,...]";
    std::string_view rest = arguments;
    std::string_view word = nextWord(rest);
    unsigned portNumber = 0;
    if (parsePortNumber(word, portNumber)) {
        if (portNumber == 0) {
            reply("No such port 0");
            return;
        }
        word = nextWord(rest);
    }
    if (word.empty()) return reply(usage);

    ConnectRequest request;
    if (!parseCallsign(word, request.station)) {
        ReplyLine().text("Invalid callsign ").text(word.substr(0, 20)).send(out_);
        return;
    }
    word = nextWord(rest);
    if (sameWord(word, "V") || sameWord(word, "VIA")) {
        word = nextWord(rest);
        if (word.empty()) return reply(usage);
    }
    for (; !word.empty(); word = nextWord(rest)) {
        if (request.digipeaterCount == kMaxConnectDigipeaters) return reply("At most 7 digipeaters");
        if (!parseCallsign(word, request.digipeaters[request.digipeaterCount])) {
            ReplyLine().text("Invalid callsign ").text(word.substr(0, 20)).send(out_);
            return;
        }
        ++request.digipeaterCount;
    }

    request.port = choosePort(portNumber);
    if (request.port == 0) return;
    switch (radio_.connect(request)) {
        case ConnectOutcome::Started: return;
        case ConnectOutcome::NoSuchPort: ReplyLine().text("No such port ").number(request.port).send(out_); return;
        case ConnectOutcome::LinkInUse: return reply("Link in use, D ends it");
        case ConnectOutcome::StationInUse: return writeStationInUse(out_, request.station);
        case ConnectOutcome::Failed: return reply("Cannot connect now");
    }
}

void NodeCommands::disconnect() {
    if (!radio_.disconnect()) reply("Not connected");
}

void NodeCommands::ports() {
    PortListing list[kMaxListedPorts];
    const int count = radio_.listPorts(list, kMaxListedPorts);
    if (count <= 0) return reply("No radio ports");
    reply("Radio ports:");
    for (int i = 0; i < count; ++i) {
        ReplyLine line;
        line.text(list[i].number < 10 ? "  " : " ").number(list[i].number).text("  ");
        line.text(std::string_view(list[i].description, strnlen(list[i].description, sizeof list[i].description)));
        line.send(out_);
    }
}

void NodeCommands::heard(std::string_view arguments) {
    std::string_view rest = arguments;
    const std::string_view word = nextWord(rest);
    unsigned portNumber = 0;
    if (!word.empty()) {
        if (!parsePortNumber(word, portNumber) || !nextWord(rest).empty()) return reply("Usage: MH [port]");
        if (portNumber == 0) return reply("No such port 0");
        if (choosePort(portNumber) == 0) return;
    }

    HeardStation list[kMaxListedHeard];
    const int count = radio_.listHeard(static_cast<uint8_t>(portNumber), list, kMaxListedHeard);
    if (count <= 0) return reply("Nothing heard");
    if (portNumber == 0)
        reply("Heard on all ports:");
    else
        ReplyLine().text("Heard on port ").number(portNumber).text(":").send(out_);
    for (int i = 0; i < count; ++i) {
        const HeardStation& h = list[i];
        const uint32_t seconds = std::min<uint32_t>(h.secondsAgo, 99 * 3600 + 59 * 60 + 59);
        ReplyLine line;
        line.callsign(h.callsign).padTo(10).text("port ").number(h.port).padTo(18);
        line.twoDigits(seconds / 3600).text(":").twoDigits(seconds / 60 % 60).text(":").twoDigits(seconds % 60);
        line.text(" ago  ").number(h.frames).text(h.frames == 1 ? " frame" : " frames");
        line.send(out_);
    }
}

void NodeCommands::unproto(std::string_view arguments) {
    std::string_view text = skipBlanks(arguments);
    std::string_view rest = text;
    unsigned portNumber = 0;
    if (parsePortNumber(nextWord(rest), portNumber) && !skipBlanks(rest).empty()) {
        if (portNumber == 0) return reply("No such port 0");
        text = skipBlanks(rest);
    }
    if (text.empty()) return reply("Usage: U [port] text");
    const uint8_t port = choosePort(portNumber);
    if (port == 0) return;
    Callsign cq;
    parseCallsign("CQ", cq);
    if (radio_.sendUnproto(port, cq, text))
        ReplyLine().text("Sent to CQ on port ").number(port).send(out_);
    else
        reply("Cannot send now");
}

void NodeCommands::help() {
    reply("Commands, shortened as you like:");
    reply("C [port] call [VIA digi,...]  connect");
    reply("D or BYE                      disconnect");
    reply("P                             radio ports");
    reply("MH [port]                     stations heard");
    reply("U [port] text                 text to CQ, unconnected");
    reply("H or ?                        this help");
}

}  // namespace kvx
