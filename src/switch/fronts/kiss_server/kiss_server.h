// The resident switch's KISS server: programs that speak KISS over TCP (APRS
// clients, mail and node programs) share the station's radio ports. Each
// client hears, as KISS data frames, every frame heard on its radio ports
// and every frame the station sends there (for the link layer, the AGW
// clients and the other KISS clients), but not its own; its data frames go
// out through the station core, so the monitor, the capture and the other
// clients see them as the station's.
//
// KISS port nibbles: with a radio port set, the listen address is that one
// port at KISS port 0; without, KISS port n is radio port n + 1.
//
// One thread, no waiting, as the AGW server: the daemon's poll loop asks for
// the descriptors, hands back what poll found and lets the server run after
// the backend's own work. Each client has a fixed input buffer and a bounded
// output queue; one that stops reading until its queue is full is let go
// with a line on standard error. Each client has a share of each radio
// port's queue in the station, of max_frames_queued frames; with that many
// of its frames waiting there, nothing more is read from it until the
// radios have sent some, so TCP holds it back and the others keep theirs. TNC parameter frames are refused unless the settings let
// programs tune the shared radios.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/kiss/kiss_codec.h"
#include "switch/fronts/agw_server/agw_output.h"
#include "switch/fronts/kiss_server/kiss_server_settings.h"
#include "switch/fronts/status/status_snapshot.h"
#include "switch/host/monitor_ring.h"
#include "switch/net/client_table.h"
#include "switch/station/station.h"

namespace kvx {

class KissServer : private kiss::FrameHandler {
public:
    static constexpr size_t kInputSize = 4096;  // read from a client at a time
    static constexpr int kHeldPollMs = 10;      // how soon a held client is looked at again

    // What the server has refused or lost, since the start.
    struct Counts {
        uint64_t framesIn = 0;     // data frames from clients sent on
        uint64_t malformed = 0;    // no AX.25 frame, a bad escape, too long, or no such KISS port
        uint64_t parameters = 0;   // TNC parameter frames refused (or that no TNC took)
        uint64_t notSent = 0;      // frames a radio port could not take
        uint64_t droppedClients = 0;  // let go for not reading
    };

    KissServer(const KissServerSettings& settings, Station& station);
    ~KissServer() override;
    KissServer(const KissServer&) = delete;
    KissServer& operator=(const KissServer&) = delete;

    // Listens at the settings' address; false with the reason.
    bool open(std::string& error);
    // Serves a client already connected on `fd` (non-blocking), as the
    // listener would; false when there is no room for it (fd then closed).
    bool adopt(int fd, const char* peer);

    // The descriptors for poll(2), at most `max`; then what poll found in
    // the same entries, and the work after the backend's.
    int pollDescriptors(pollfd* out, int max);
    void serve(const pollfd* fds, int count);
    void pump();
    // How soon pump() has work without a descriptor waking the loop; -1: none.
    int millisecondsToNextEvent() const;
    // Ends every client's connection.
    void close();

    int clientCount() const;
    uint16_t port() const { return boundPort_; }  // the one listened at
    const Counts& counts() const { return counts_; }
    // Its clients into the status.
    void fillStatus(status::Snapshot& out, uint64_t nowMs) const;

private:
    struct Client {
        explicit Client(size_t queueBytes) : output(queueBytes) {}
        int fd = -1;
        char peer[64] = {};
        uint64_t connectedAt = 0;
        kiss::Decoder decoder;
        uint8_t input[kInputSize] = {};
        size_t inputAt = 0, inputEnd = 0;
        AgwOutput output;  // whole KISS frames
        int sender = TransmitQueue::kHostPorts;  // its share of the radio ports' queues
        bool overflowed = false;
        bool toldMalformed = false, toldParameters = false, toldUnsent = false;
    };

    // kiss::FrameHandler, for the client being read
    void kissFrame(uint8_t command, const uint8_t* data, size_t length) override;
    void kissSkipped(const kiss::SkippedBytes& skipped) override;

    void acceptClients();
    void readClient(int index);
    void takeFrames(int index);
    bool held(int index) const;  // its frames waiting toward the radios are at the bound
    void sendOn(int index, uint8_t radioPort, const uint8_t* frame, size_t length);
    void parameter(int index, uint8_t radioPort, uint8_t command, const uint8_t* data, size_t length);
    void malformed(int index, const char* what);
    // Every monitor record not yet handed out, to every client but `except`.
    void feedMonitor(int except);
    void drop(int index, const char* why);
    Client& client(int index) { return clients_[index]; }
    const Client& client(int index) const { return clients_[index]; }

    KissServerSettings settings_;
    Station& station_;
    int listener_ = -1;
    uint16_t boundPort_ = 0;
    ClientTable<Client> clients_;
    int reading_ = -1;  // the client whose input the decoder is taking
    MonitorCursor monitor_;
    uint8_t record_[molt::kMonitorFetchSize] = {};
    uint8_t frame_[molt::ax25::kMaxRadioFrame] = {};
    uint8_t encoded_[kiss::encodedSizeMax(molt::ax25::kMaxRadioFrame)] = {};
    Counts counts_;
};

}  // namespace kvx
