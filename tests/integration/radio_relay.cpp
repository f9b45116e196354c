// The simulated radio channel of the integration lab: software TNCs that
// have no sound card write each transmission into a FIFO (raw signed 16-bit
// little-endian mono samples); this relay plays the channel in real time,
// sending every TNC, on its UDP audio port on 127.0.0.1, each 10 ms tick of
// the mix of what all the OTHER stations are transmitting, and silence while
// nobody is, so that carrier detect drops between transmissions.
//
//   radio_relay [--rate HZ] [--seconds MAX] [--modem 1200|9600] [--loss FRACTION]
//               [--seed N] [--frames FILE] [--paced] FIFO:UDPPORT FIFO:UDPPORT ...
//
// A TNC writes a transmission into its FIFO far faster than it is played,
// and so thinks it over (and starts its timers) long before the channel
// has carried it. With --paced the relay reads each FIFO (its buffer made
// small) only as fast as it plays it, a tenth of a second ahead, so that
// the TNC's writes wait as they would on a sound card.
//
// With --loss, every frame a station transmits is lost for each receiver
// on its own with that chance (drawn from --seed): the relay finds the
// frames in the station's audio and gives that receiver, near the end of
// the frame, a signal its decoder reads as an abort, so that a burst can
// lose one frame and keep its neighbours. --frames writes a line for every
// frame found: when it goes on the air (seconds from the start), the
// station (counted from 1), the receivers that lose it ("-" for none) and
// the frame in hexadecimal, without its FCS. --modem says how the stations
// modulate (9600, G3RUH, unless told).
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
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/relay_frames.h"

namespace {

constexpr int kTickMs = 10;
constexpr int kMaxStations = 8;
// What one station may have queued: five minutes of audio (a window of 63
// long frames at 1200 bit/s); more is dropped, and the count at the end
// says how much.
constexpr size_t kMaxQueuedSeconds = 300;
// How far ahead of what it plays a paced relay reads a station's audio:
// enough to see a frame's closing flag before its loss has to be played.
constexpr long kPacedAheadMs = 100;
// The FIFO's own buffer when paced, so that the TNC waits on it.
constexpr int kPacedPipeBytes = 16384;
// Frames being lost that are not yet played out, a station; a frame found
// while all are taken is let through, and the count at the end says so.
constexpr size_t kMaxLosses = 256;
// The bits of a frame a receiver is given the loss signal for: more than
// the G3RUH descrambler's 17-bit memory and a seven-one abort; and the
// frame's own bits left after them, so that the descrambler is in step
// again for the closing flag, which may open the next frame.
constexpr double kLossBits = 32;
constexpr double kLossEndBits = 24;

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

struct Loss {
    uint64_t from = 0, to = 0;  // samples of the station's stream
    uint32_t receivers = 0;     // a bit a station
};

struct Station {
    std::string fifoPath;
    int fifo = -1;
    sockaddr_in audioPort{};
    std::vector<int16_t> queue;  // samples not yet played
    size_t head = 0;             // next sample of `queue` to play
    uint8_t oddByte = 0;         // half a sample left over from a read
    bool haveOddByte = false;
    uint64_t played = 0;         // samples of the stream played so far
    uint64_t queued = 0;         // samples of the stream queued so far
    std::unique_ptr<lab::FrameFinder> finder;  // only when frames are looked for
    Loss losses[kMaxLosses];
    size_t lossCount = 0;
    long framesFound = 0, framesLost = 0;
    uint64_t samplesDropped = 0;  // beyond the queue's bound
    bool fifoEmpty = false;       // the last read found nothing more
};

// What the channel does with the frames it finds.
struct Channel {
    long rate = 48000;
    lab::Modem modem = lab::Modem::G3ruh9600;
    double loss = 0;
    uint64_t seed = 1;
    bool paced = false;
    FILE* frames = nullptr;
    timespec start{};
    long lossesUnplaced = 0;  // frames that should have been lost but had no room
    long lossesLate = 0;      // ... or were found after their middle was played
};

// splitmix64: each frame's and receiver's chance drawn on its own.
double nextChance(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
}

double secondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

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

// A frame station `s` transmits: which receivers lose it, and the log line.
void frameFound(std::vector<Station>& stations, size_t s, Channel& channel) {
    Station& station = stations[s];
    const lab::FoundFrame& frame = station.finder->found();
    ++station.framesFound;
    uint32_t receivers = 0;
    for (size_t r = 0; r < stations.size(); ++r)
        if (r != s && channel.loss > 0 && nextChance(channel.seed) < channel.loss) receivers |= 1u << r;
    const double spb = station.finder->samplesPerBit();
    const auto back = static_cast<uint64_t>((kLossBits + kLossEndBits) * spb);
    const uint64_t from = frame.lastSample > frame.firstSample + back ? frame.lastSample - back : frame.firstSample;
    Loss loss{from, std::min(from + static_cast<uint64_t>(kLossBits * spb), frame.lastSample), receivers};
    if (receivers != 0) {
        ++station.framesLost;
        if (loss.from < station.played) ++channel.lossesLate;
        else if (station.lossCount == kMaxLosses) ++channel.lossesUnplaced;
        else station.losses[station.lossCount++] = loss;
    }
    if (channel.frames == nullptr) return;
    const double onAir = secondsSince(channel.start) +
                         static_cast<double>(frame.firstSample - std::min(frame.firstSample, station.played)) /
                             static_cast<double>(channel.rate);
    std::fprintf(channel.frames, "%.3f %zu ", onAir, s + 1);
    if (receivers == 0) std::fputc('-', channel.frames);
    for (size_t r = 0, n = 0; r < stations.size(); ++r)
        if (receivers & (1u << r)) std::fprintf(channel.frames, n++ ? ",%zu" : "%zu", r + 1);
    std::fputc(' ', channel.frames);
    for (size_t i = 0; i < frame.length; ++i) std::fprintf(channel.frames, "%02x", frame.bytes[i]);
    std::fputc('\n', channel.frames);
}

// Takes what the station has written since the last tick: all of it, or
// when paced only what keeps `ahead` samples queued.
void drainFifo(std::vector<Station>& stations, size_t s, size_t maxQueued, size_t ahead, Channel& channel) {
    Station& station = stations[s];
    uint8_t bytes[8192];
    station.fifoEmpty = false;
    for (;;) {
        size_t want = sizeof bytes;
        if (channel.paced) {
            const size_t queued = station.queue.size() - station.head;
            if (queued >= ahead) return;
            want = std::min(want, 2 * (ahead - queued));
        }
        ssize_t got = read(station.fifo, bytes, want);
        if (got <= 0) {
            station.fifoEmpty = true;
            return;
        }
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
            if (station.queue.size() - station.head >= maxQueued) {
                ++station.samplesDropped;
                continue;
            }
            station.queue.push_back(sample);
            ++station.queued;
            if (station.finder && station.finder->feed(sample)) frameFound(stations, s, channel);
        }
    }
}

// The sample of station `s` at `index` of its stream as receiver `r` hears it.
int32_t heard(const Station& station, int16_t sample, uint64_t index, size_t r) {
    for (size_t i = 0; i < station.lossCount; ++i) {
        const Loss& loss = station.losses[i];
        if ((loss.receivers & (1u << r)) && index >= loss.from && index < loss.to)
            return station.finder->lossSample(index);
    }
    return sample;
}

void forgetPlayedLosses(Station& station) {
    size_t kept = 0;
    for (size_t i = 0; i < station.lossCount; ++i)
        if (station.losses[i].to > station.played) station.losses[kept++] = station.losses[i];
    station.lossCount = kept;
}

void addMs(timespec& t, long ms) {
    t.tv_nsec += ms * 1000000L;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: radio_relay [--rate HZ] [--seconds MAX] [--modem 1200|9600] [--loss FRACTION] [--seed N]\n"
                 "                   [--frames FILE] [--paced] FIFO:UDPPORT FIFO:UDPPORT...\n");
    return 2;
}

// The options before the stations; false on one it does not know.
bool parseOption(const std::string& name, const char* value, long& maxSeconds, std::string& framesPath,
                 Channel& channel) {
    char* end = nullptr;
    if (name == "--rate" || name == "--seconds") {
        const long n = std::strtol(value, &end, 10);
        if (*end != '\0' || n <= 0) return false;
        (name == "--rate" ? channel.rate : maxSeconds) = n;
    } else if (name == "--modem") {
        const std::string modem = value;
        if (modem != "1200" && modem != "9600") return false;
        channel.modem = modem == "1200" ? lab::Modem::Afsk1200 : lab::Modem::G3ruh9600;
    } else if (name == "--loss") {
        channel.loss = std::strtod(value, &end);
        if (*end != '\0' || channel.loss < 0 || channel.loss > 1) return false;
    } else if (name == "--seed") {
        channel.seed = std::strtoull(value, &end, 10);
        if (*end != '\0') return false;
    } else if (name == "--frames") {
        framesPath = value;

    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long maxSeconds = 900;
    std::string framesPath;
    Channel channel;
    std::vector<Station> stations;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--paced") {
            channel.paced = true;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            if (i + 1 == argc || !parseOption(arg, argv[++i], maxSeconds, framesPath, channel)) return usage();
            continue;
        }
        Station station;
        if (!parseStation(argv[i], station) || stations.size() == kMaxStations) return usage();
        stations.push_back(std::move(station));
    }
    if (stations.size() < 2) return usage();
    if (!framesPath.empty()) {
        channel.frames = std::fopen(framesPath.c_str(), "w");
        if (channel.frames == nullptr) {
            std::fprintf(stderr, "radio_relay: cannot write %s: %s\n", framesPath.c_str(), std::strerror(errno));
            return 1;
        }
        setvbuf(channel.frames, nullptr, _IOLBF, 0);
    }
    const bool findFrames = channel.loss > 0 || channel.frames != nullptr;
    for (Station& station : stations)
        if (findFrames) station.finder = std::make_unique<lab::FrameFinder>(channel.modem, channel.rate);

    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    signal(SIGPIPE, SIG_IGN);
    for (Station& station : stations) {
        if (!openFifo(station)) return 1;
        if (channel.paced && fcntl(station.fifo, F_SETPIPE_SZ, kPacedPipeBytes) < 0)
            std::fprintf(stderr, "radio_relay: cannot make the buffer of FIFO %s small (%s); its TNC will run "
                         "ahead of the air by as much as the buffer holds\n", station.fifoPath.c_str(),
                         std::strerror(errno));
    }
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (udp < 0) {
        std::perror("radio_relay: socket");
        return 1;
    }

    const size_t tickSamples = static_cast<size_t>(channel.rate) * kTickMs / 1000;
    const size_t maxQueued = static_cast<size_t>(channel.rate) * kMaxQueuedSeconds;
    const size_t ahead = static_cast<size_t>(channel.rate * kPacedAheadMs / 1000) + tickSamples;
    std::vector<uint8_t> packet(tickSamples * 2);
    // This tick's samples of each station (0 where it is silent), and how many it had.
    std::vector<std::vector<int16_t>> tick(stations.size(), std::vector<int16_t>(tickSamples));
    std::vector<size_t> tickLength(stations.size());

    std::fprintf(stderr, "radio_relay: %zu stations at %ld Hz, %.3f of the frames lost\n", stations.size(),
                 channel.rate, channel.loss);
    clock_gettime(CLOCK_MONOTONIC, &channel.start);
    timespec next = channel.start;
    const long maxTicks = maxSeconds * 1000 / kTickMs;
    for (long t = 0; t < maxTicks && !stopRequested; ++t) {
        for (size_t s = 0; s < stations.size(); ++s) {
            Station& station = stations[s];
            drainFifo(stations, s, maxQueued, ahead, channel);
            // Paced, a transmission plays only with its look-ahead queued, or
            // once the TNC has written all of it.
            const bool play = !channel.paced || station.fifoEmpty || station.queue.size() - station.head >= ahead;
            size_t k = 0;
            for (; play && k < tickSamples && station.head < station.queue.size(); ++k)
                tick[s][k] = station.queue[station.head++];
            tickLength[s] = k;
            for (; k < tickSamples; ++k) tick[s][k] = 0;
        }
        for (size_t r = 0; r < stations.size(); ++r) {
            for (size_t k = 0; k < tickSamples; ++k) {
                int32_t v = 0;
                for (size_t s = 0; s < stations.size(); ++s)
                    if (s != r && k < tickLength[s])
                        // A quarter of full scale keeps the receivers' level comfortable.
                        v += heard(stations[s], tick[s][k], stations[s].played + k, r) / 4;
                if (v > 32767) v = 32767;
                if (v < -32768) v = -32768;
                packet[2 * k] = static_cast<uint8_t>(v & 0xFF);
                packet[2 * k + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
            }
            sendto(udp, packet.data(), packet.size(), 0,
                   reinterpret_cast<const sockaddr*>(&stations[r].audioPort), sizeof stations[r].audioPort);
        }
        for (size_t s = 0; s < stations.size(); ++s) {
            stations[s].played += tickLength[s];
            forgetPlayedLosses(stations[s]);
        }
        addMs(next, kTickMs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR && !stopRequested) {
        }
    }
    for (size_t s = 0; s < stations.size(); ++s)
        if (stations[s].finder)
            std::fprintf(stderr, "radio_relay: station %zu sent %ld frames, %ld of them lost for some receiver\n",
                         s + 1, stations[s].framesFound, stations[s].framesLost);
    for (size_t s = 0; s < stations.size(); ++s)
        if (stations[s].samplesDropped > 0)
            std::fprintf(stderr, "radio_relay: station %zu wrote more than %zu s of audio ahead of the air; %llu "
                         "samples of it were dropped (use --paced)\n", s + 1, kMaxQueuedSeconds,
                         static_cast<unsigned long long>(stations[s].samplesDropped));
    if (channel.lossesUnplaced + channel.lossesLate > 0)
        std::fprintf(stderr,
                     "radio_relay: %ld frames to lose got through: %ld found after their middle was played, %ld "
                     "with no room (more than %zu at once)\n",
                     channel.lossesUnplaced + channel.lossesLate, channel.lossesLate, channel.lossesUnplaced,
                     kMaxLosses);
    for (Station& station : stations) close(station.fifo);
    close(udp);
    if (channel.frames) std::fclose(channel.frames);
    return 0;
}
