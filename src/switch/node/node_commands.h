// The node command interpreter: while no link is up, the lines the terminal
// sends go here, and it answers as a packet switch's node does. Commands are
// case-insensitive and may be shortened to any prefix (C, CONN, CONNECT).
//
//   CONNECT [port] call [VIA digi,...]   start a link (the backend reports how it ends)
//   DISCONNECT, BYE                      end the link or the attempt
//   PORTS                                the radio ports
//   MHEARD [port]                        stations heard, most recent first
//   UNPROTO [port] text                  text in a UI frame to CQ
//   HELP, ?                              the commands
//
// Written once for every backend, over NodeRadio; every reply line ends with CR.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "switch/link/callsign.h"
#include "switch/node/node_radio.h"

namespace kvx {

constexpr size_t kNodeLineMax = 255;

class NodeCommands {
public:
    NodeCommands(NodeRadio& radio, NodeOutput& out, const Callsign& station)
        : radio_(radio), out_(out), station_(station) {}

    // The line a host port gets when it attaches.
    void greet();
    // Bytes from the terminal; each CR ends a command line (LF is ignored).
    void receive(const uint8_t* data, size_t count);
    // One command line, without its CR.
    void execute(std::string_view line);
    // Forget a line begun but not ended (when a link takes over the port).
    void reset() { length_ = 0; overflow_ = false; }

private:
    void connect(std::string_view arguments);
    void disconnect();
    void ports();
    void heard(std::string_view arguments);
    void unproto(std::string_view arguments);
    void help();
    // The port named by `number` (0: the first port), or 0 after an error reply.
    uint8_t choosePort(unsigned number);
    void reply(std::string_view text);

    NodeRadio& radio_;
    NodeOutput& out_;
    Callsign station_;
    char line_[kNodeLineMax] = {};
    size_t length_ = 0;
    bool overflow_ = false;
};

}  // namespace kvx
