// The KISS server's frames: a client's to the radios through the station
// core, and the monitor's out to every client.
#include <cstdio>
#include <cstring>

#include "common/format/byte_order.h"
#include "switch/fronts/kiss_server/kiss_server.h"
#include "switch/link/link_frame.h"
#include "switch/log/log.h"

namespace kvx {

void KissServer::kissFrame(uint8_t command, const uint8_t* data, size_t length) {
    if (reading_ < 0) return;
    const int index = reading_;
    const uint8_t nibble = static_cast<uint8_t>(command >> 4);
    const uint8_t kind = command & 0x0F;
    uint8_t radioPort = 0;
    if (settings_.radioPort != 0) {
        if (nibble != 0 && command != 0xFF) return malformed(index, "a frame for a KISS port other than 0");
        radioPort = settings_.radioPort;
    } else {
        radioPort = static_cast<uint8_t>(nibble + 1);
        if (radioPort > station_.radioPortCount() && command != 0xFF)
            return malformed(index, "a frame for a KISS port with no radio port behind it");
    }
    // 1 to 6: TXDELAY, persistence, slot time, TXTAIL, full duplex, the
    // TNC's own hardware settings; FF: leave KISS mode.
    if (command == 0xFF || (kind >= 1 && kind <= 6)) return parameter(index, radioPort, command, data, length);
    if (kind != static_cast<uint8_t>(kiss::Command::Data))
        return malformed(index, "a frame of a KISS command the server does not know");
    ax25::ParsedFrame f;
    if (length > molt::ax25::kMaxRadioFrame || !ax25::parseFrame(data, length, f))
        return malformed(index, "a data frame that is no AX.25 frame");
    sendOn(index, radioPort, data, length);
}

void KissServer::kissSkipped(const kiss::SkippedBytes& skipped) {
    if (reading_ < 0 || skipped.reason == kiss::SkipReason::StrayBytes) return;
    malformed(reading_, skipped.reason == kiss::SkipReason::Oversize ? "a frame longer than the switch carries"
                                                                     : "a frame with a bad escape");
}

void KissServer::malformed(int index, const char* what) {
    ++counts_.malformed;
    Client& c = client(index);
    if (c.toldMalformed) return;
    c.toldMalformed = true;
    log::warning("KISS client %s sent %s; such frames are dropped and counted, and this is said once", c.peer,
                 what);
}

// The shared radios keep the channel settings the operator gave their TNCs:
// one program tuning them would tune them for every other.
void KissServer::parameter(int index, uint8_t radioPort, uint8_t command, const uint8_t* data, size_t length) {
    Client& c = client(index);
    const bool exitKiss = command == 0xFF;
    if (settings_.passParameters && !exitKiss && station_.sendParameter(radioPort, command, data, length)) return;
    ++counts_.parameters;
    if (c.toldParameters) return;
    c.toldParameters = true;
    if (exitKiss)
        log::info("KISS client %s asked to leave KISS mode; a shared radio stays in it", c.peer);
    else if (settings_.passParameters)
        log::warning("KISS client %s sent TNC parameter %u for radio port %u, which no TNC took (the simulator "
                     "has none, or the TNC is away); it is dropped, and this is said once",
                     c.peer, command & 0x0F, radioPort);
    else
        log::info("KISS client %s sent TNC parameter %u for radio port %u; the shared radio keeps its own "
                  "(pass_parameters = true in [kiss_server] would pass them on); said once",
                  c.peer, command & 0x0F, radioPort);
}

void KissServer::sendOn(int index, uint8_t radioPort, const uint8_t* frame, size_t length) {
    Client& c = client(index);
    // What is in the ring now goes to every client, so that what the send
    // adds to it is this client's frame alone, and goes to the others.
    feedMonitor(-1);
    if (!station_.sendRaw(radioPort, frame, length, c.sender)) {
        ++counts_.notSent;
        if (!c.toldUnsent) {
            c.toldUnsent = true;
            log::warning("KISS client %s sent frames radio port %u could not take (its TNC away, or more than it "
                         "sends); those are dropped, and this is said once",
                         c.peer, radioPort);
        }
        return;
    }
    ++counts_.framesIn;
    feedMonitor(index);
}

void KissServer::feedMonitor(int except) {
    const MonitorRing& ring = station_.monitor();
    if (clientCount() == 0) {
        ring.startReading(monitor_);  // nobody listens: nothing is owed
        return;
    }
    if (const uint64_t lost = ring.takeLost(monitor_); lost != 0)
        log::warning("KISS server: %llu monitored frames were overwritten before the clients were sent them "
                     "(the switch's loop was held up)",
                     static_cast<unsigned long long>(lost));
    // Whole frames: a client is a station of its own, and a frame cut for
    // the monitor record would reach it as a wrong one.
    for (size_t length; (length = ring.fetchWhole(monitor_, record_, frame_)) != 0;) {
        const uint8_t radioPort = record_[molt::record::kPort] & molt::kPortNumberMask;
        if (radioPort == 0 || (settings_.radioPort != 0 && radioPort != settings_.radioPort)) continue;
        const uint8_t nibble = settings_.radioPort != 0 ? 0 : static_cast<uint8_t>(radioPort - 1);
        const size_t n = kiss::encodeFrame(kiss::commandByte(nibble, kiss::Command::Data),
                                           frame_, length, encoded_, sizeof encoded_);
        if (n == 0) continue;
        for (int i = 0; i < settings_.maxClients; ++i) {
            Client& c = client(i);
            if (c.fd < 0 || i == except || c.overflowed) continue;
            // The socket's own buffer is the front of the queue: a client
            // that reads is not let go for a burst that the two hold.
            if (c.output.push(encoded_, n, nullptr, 0)) continue;
            if (!c.output.flush(c.fd) || !c.output.push(encoded_, n, nullptr, 0)) c.overflowed = true;
        }
    }
}

}  // namespace kvx
