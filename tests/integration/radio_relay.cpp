// The simulated radio channel of the integration lab: software TNCs that
// have no sound card write each transmission into a FIFO (raw signed 16-bit
// little-endian mono samples); this relay plays the channel in real time,
// sending every TNC, on its UDP audio port on 127.0.0.1, each 10 ms tick of
// the mix of what all the OTHER stations are transmitting, and silence while
// nobody is, so that carrier detect drops between transmissions.
//
//   radio_relay [--rate HZ] [--seconds MAX] FIFO:UDPPORT FIFO:UDPPORT ...
//
// Start it before the TNCs: they block opening a FIFO without a reader. Each
// FIFO is opened read-write and non-blocking, so the relay never blocks on it
// and never sees end of file. It stops on SIGTERM/SIGINT or after MAX seconds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kTickMs = 10;
constexpr int kMaxStations = 8;
// What one station may have queued: a minute of audio; more is dropped.
constexpr size_t kMaxQueuedSeconds = 60;

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

struct Station {
    std::string fifoPath;
    int fifo = -1;
    sockaddr_in audioPort{};
    std::vector<int16_t> queue;  // samples not yet played
    size_t head = 0;             // next sample of `queue` to play
    uint8_t oddByte = 0;         // half a sample left over from a read
    bool haveOddByte = false;
};

bool parseStation(const char* arg, Station& station) {
    const char* colon = std::strrchr(arg, ':');
    if (!colon || colon == arg) return false;
    char* end = nullptr;
    long port = std::strtol(colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535) return false;
    station.fifoPath.assign(arg, colon);
    station.audioPort.sin_family = AF_INET;
    station.audioPort.sin_port = htons(static_cast<uint16_t>(port));
    station.audioPort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
}

bool openFifo(Station& station) {
    if (mkfifo(station.fifoPath.c_str(), 0600) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "radio_relay: cannot make FIFO %s: %s\n", station.fifoPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    station.fifo = open(station.fifoPath.c_str(), O_RDWR | O_NONBLOCK);
    if (station.fifo < 0) {
        std::fprintf(stderr, "radio_relay: cannot open FIFO %s: %s\n", station.fifoPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Takes whatever the station has written since the last tick.
void drainFifo(Station& station, size_t maxQueued) {
    uint8_t bytes[8192];
    for (;;) {
        ssize_t got = read(station.fifo, bytes, sizeof bytes);
        if (got <= 0) return;
        if (station.head > 0 && station.head == station.queue.size()) {
            station.queue.clear();
            station.head = 0;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (!station.haveOddByte) {
                station.oddByte = bytes[i];
                station.haveOddByte = true;
                continue;
            }
            station.haveOddByte = false;
            int16_t sample = static_cast<int16_t>(station.oddByte | (bytes[i] << 8));
            if (station.queue.size() - station.head < maxQueued) station.queue.push_back(sample);
        }
    }
}

void addMs(timespec& t, long ms) {
    t.tv_nsec += ms * 1000000L;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

int usage() {
    std::fprintf(stderr, "usage: radio_relay [--rate HZ] [--seconds MAX] FIFO:UDPPORT FIFO:UDPPORT...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long rate = 48000;
    long maxSeconds = 900;
    std::vector<Station> stations;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--rate" || arg == "--seconds") && i + 1 < argc) {
            long value = std::strtol(argv[++i], nullptr, 10);
            if (value <= 0) return usage();
            (arg == "--rate" ? rate : maxSeconds) = value;
            continue;
        }
        Station station;
        if (!parseStation(argv[i], station) || stations.size() == kMaxStations) return usage();
        stations.push_back(std::move(station));
    }
    if (stations.size() < 2) return usage();

    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    signal(SIGPIPE, SIG_IGN);
    for (Station& station : stations)
        if (!openFifo(station)) return 1;
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (udp < 0) {
        std::perror("radio_relay: socket");
        return 1;
    }

    const size_t tickSamples = static_cast<size_t>(rate) * kTickMs / 1000;
    const size_t maxQueued = static_cast<size_t>(rate) * kMaxQueuedSeconds;
    std::vector<int32_t> mixed(tickSamples);     // what the channel carries this tick
    std::vector<uint8_t> packet(tickSamples * 2);
    std::vector<std::vector<int32_t>> perStation(stations.size(), std::vector<int32_t>(tickSamples));

    std::fprintf(stderr, "radio_relay: %zu stations at %ld Hz\n", stations.size(), rate);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long maxTicks = maxSeconds * 1000 / kTickMs;
    for (long tick = 0; tick < maxTicks && !stopRequested; ++tick) {
        std::fill(mixed.begin(), mixed.end(), 0);
        for (size_t s = 0; s < stations.size(); ++s) {
            Station& station = stations[s];
            drainFifo(station, maxQueued);
            std::vector<int32_t>& out = perStation[s];
            for (size_t k = 0; k < tickSamples; ++k) {
                // A quarter of full scale keeps the receivers' level comfortable.
                out[k] = station.head < station.queue.size() ? station.queue[station.head++] / 4 : 0;
                mixed[k] += out[k];
            }
        }
        for (size_t r = 0; r < stations.size(); ++r) {
            for (size_t k = 0; k < tickSamples; ++k) {
                int32_t v = mixed[k] - perStation[r][k];
                if (v > 32767) v = 32767;
                if (v < -32768) v = -32768;
                packet[2 * k] = static_cast<uint8_t>(v & 0xFF);
                packet[2 * k + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
            }
            sendto(udp, packet.data(), packet.size(), 0,
                   reinterpret_cast<const sockaddr*>(&stations[r].audioPort), sizeof stations[r].audioPort);
        }
        addMs(next, kTickMs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR && !stopRequested) {
        }
    }
    for (Station& station : stations) close(station.fifo);
    close(udp);
    return 0;
}
