// moltmon: decodes captured AX.25 frames (KISS, pcap, pcapng or hexadecimal text)
// into the lines the terminal's frame monitor would show, for operators
// without a radio and for exact tests of the monitor.
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/moltmon/batch_monitor.h"
#include "tools/moltmon/capture.h"
#include "tools/moltmon/capture_clock.h"
#include "tools/moltmon/capture_format.h"
#include "tools/moltmon/hex_reader.h"
#include "tools/moltmon/kiss_pieces.h"
#include "tools/moltmon/kiss_reader.h"
#include "tools/moltmon/pcap_reader.h"
#include "tools/moltmon/pcap_stream_pieces.h"
#include "tools/moltmon/pcapng_stream_pieces.h"
#include "tools/moltmon/session_lines.h"
#include "common/monitor/monitor.h"
#include "common/monitor/monitor_settings.h"
#include "common/platform/linux_cp437.h"

namespace moltmon {
namespace {

constexpr int kExitClean = 0;
constexpr int kExitSkipped = 1;
constexpr int kExitUsage = 2;
// Reasons written out in full; past them only the count grows.
constexpr size_t kReasonsShown = 10;
// Two addresses and a control byte: anything shorter is no AX.25 frame.
constexpr size_t kMinFrameLength = 15;

constexpr const char* kUsage =
    "usage: moltmon [options] [FILE]\n"
    "Decodes captured AX.25 frames into the lines the terminal's frame monitor shows.\n"
    "FILE is a KISS byte stream, a pcap or pcapng capture (link type 3 or 202) or a\n"
    "text file of one hexadecimal frame per line; \"-\" or no FILE reads standard\n"
    "input. In pcapng the packet flags tell frames this station sent (T), and in a\n"
    "capture of several interfaces the interface is the radio port (the first is 1).\n"
    "\n"
    "  --records         FILE holds one hexadecimal MonitorRecord per line\n"
    "                    (shorter lines are padded with zeros)\n"
    "  --format NAME     kiss, pcap (pcap or pcapng) or hex, instead of telling it\n"
    "                    from the first bytes\n"
    "  --port N          radio port of every frame, 1 to 16, the ports the monitor\n"
    "                    shows (default: the capture's interface or KISS command\n"
    "                    byte, else 1); records keep theirs\n"
    "  --clock HH:MM:SS  time of day for inputs without time stamps (default: now);\n"
    "                    pcap frames keep their own time, on the local clock (TZ)\n"
    "  --mask HEX        port mask, bit N-1 selects port N (default FFFF)\n"
    "  --no-commands     hide supervisory and unnumbered frames other than UI and FRMR\n"
    "  --raw             write the decoded bytes as they are, CR line ends, no\n"
    "                    wrapping: bytes from the radio then reach the terminal as\n"
    "                    they came, controls included, so raw output is not safe to\n"
    "                    show in a terminal (send it to a file or a program)\n"
    "  --help            show this text\n"
    "\n"
    "Every byte of a frame is written as the glyph the terminal's screen shows for\n"
    "it (code page 437; ASCII stand-ins outside a UTF-8 locale), never as a control.\n"
    "A stream (a pipe, a socket) is decoded as it arrives: what has come is shown\n"
    "whenever the writer pauses, e.g. nc localhost 8001 | moltmon -\n"
    "\n"
    "Exit status: 0 every frame decoded, 1 something skipped or not shown by the\n"
    "monitor (a count and the first reasons on standard error, as are packets\n"
    "libpcap cannot read), 2 a usage error or an input that cannot be read.\n";

struct Options {
    std::string file = "-";
    std::optional<CaptureFormat> format;
    bool records = false;
    bool raw = false;
    bool commands = true;
    uint16_t mask = 0xFFFF;
    uint8_t port = 0;  // 0: from the capture
    std::optional<uint32_t> clockSeconds;
};

// Whether the terminal's monitor would show nothing of a frame whatever the
// filters asked for, and why.
bool notShown(const uint8_t* frame, size_t length, uint8_t port, std::string& why) {
    if (!molt::portHasMaskBit(port)) {
        why = "radio port " + std::to_string(port) + " has no bit in the monitor's port mask (ports 1 to " +
              std::to_string(molt::kMaskedPorts) + " are shown)";
        return true;
    }
    if (molt::monitorDigipeaterCount(frame, length) >= 0) return false;
    constexpr size_t kEighthDigipeaterEnd = molt::record::kSource - molt::record::kFrame + molt::address::kSsid +
                                            molt::address::kSize * (molt::record::kMaxDigipeaters + 1);
    if (kEighthDigipeaterEnd < length && (frame[kEighthDigipeaterEnd] & molt::address::kExtensionBit) != 0)
        why = "frame with 8 digipeaters: the monitor shows at most " + std::to_string(molt::record::kMaxDigipeaters);
    else
        why = "address field has no end (no extension bit in the source or the first " +
              std::to_string(molt::record::kMaxDigipeaters) + " digipeaters)";
    return true;
}

// The reasons for passing frames over, on standard error: the first ones
// at once (a live stream shows them as they happen), and report() gives
// the count at the end.
class ReasonReport : public Reasons {
public:
    explicit ReasonReport(const std::string& name) : name_(name) {}

    void skipped(Position at, const std::string& why) override {
        if (count < kReasonsShown)
            std::fprintf(stderr, "moltmon: %s: %s %zu: %s; skipped\n", name_.c_str(), at.unit, at.value, why.c_str());
        ++count;
    }

    void report() const {
        if (count == 0) return;
        if (count > kReasonsShown)
            std::fprintf(stderr, "moltmon: %s: %zu frames or pieces of the input not shown (the first %zu reasons above)\n",
                         name_.c_str(), count, kReasonsShown);
        else
            std::fprintf(stderr, "moltmon: %s: %zu frame%s or piece%s of the input not shown\n", name_.c_str(), count,
                         count == 1 ? "" : "s", count == 1 ? "" : "s");
    }

    size_t count = 0;

private:
    const std::string& name_;
};

// Each frame the readers find, checked and handed to the monitor; what
// cannot be shown goes to the reasons. On the reading thread, and on a
// worker for a piece of a mapped capture (then with its own reasons).
class Decoder : public CaptureHandler {
public:
    Decoder(const Options& options, FrameTaker& monitor, uint32_t defaultTicks, Reasons& reasons)
        : options_(options), defaultTicks_(defaultTicks), monitor_(monitor), reasons_(reasons) {}

    void frame(const CapturedFrame& f, Position at) override {
        const uint32_t ticks = f.hasTime ? f.ticks : defaultTicks_;
        if (options_.records) {
            if (f.length > static_cast<size_t>(molt::kMonitorFetchSize)) {
                skipped(at, "record of " + std::to_string(f.length) + " bytes is longer than " +
                                std::to_string(molt::kMonitorFetchSize));
                return;
            }
            const uint8_t port = f.length > molt::record::kPort
                                     ? static_cast<uint8_t>(f.bytes[molt::record::kPort] & molt::kPortNumberMask)
                                     : 0;
            const size_t frameBytes = f.length > molt::record::kFrame ? f.length - molt::record::kFrame : 0;
            if (notShown(f.bytes + (frameBytes != 0 ? molt::record::kFrame : 0), frameBytes, port, why_)) {
                skipped(at, "record not shown: " + why_);
                return;
            }
            monitor_.addRecord(f.bytes, f.length, ticks);
            return;
        }
        if (f.length < kMinFrameLength) {
            skipped(at, "frame of " + std::to_string(f.length) + " bytes is shorter than two addresses and a control byte");
            return;
        }
        // A longer frame shows as the switch's monitor shows it: what a
        // record holds of it.
        const size_t length = std::min(f.length, static_cast<size_t>(molt::record::kMaxFrameLength));
        const uint8_t port = options_.port != 0 ? options_.port : (f.port != 0 ? f.port : 1);
        if (notShown(f.bytes, length, port, why_)) {
            skipped(at, "not shown: " + why_);
            return;
        }
        const uint8_t portByte = static_cast<uint8_t>(port | (f.sent ? molt::kPortSentBit : 0));
        monitor_.addFrame(f.bytes, length, portByte, ticks, f.inInput);
    }

    void skipped(Position at, const std::string& why) override { reasons_.skipped(at, why); }

private:
    const Options& options_;
    uint32_t defaultTicks_;
    FrameTaker& monitor_;
    Reasons& reasons_;
    std::string why_;
};

// A piece of a capture (plain pcap or KISS, mapped or read ahead from a
// stream), read on a worker as the reading thread would read it.
class CapturePieceReader : public PieceReader {
public:
    CapturePieceReader(const Options& options, uint32_t defaultTicks) : options_(options), defaultTicks_(defaultTicks) {}
    void read(const CapturePiece& piece, FrameTaker& frames, Reasons& reasons) const override {
        Decoder decoder(options_, frames, defaultTicks_, reasons);
        switch (piece.kind) {
            case PieceKind::PlainPcap:
                PcapReader(decoder).readPiece(piece.data, piece.size, piece.format, piece.firstNumber);
                break;
            case PieceKind::Kiss:
                KissReader(decoder, piece.firstNumber).read(piece.data, piece.size);
                break;
            case PieceKind::Pcapng:
                PcapReader(decoder).readPcapngPiece(piece.data, piece.size, piece.format, piece.interfaces,
                                                    piece.firstNumber);
                break;
        }
    }

private:
    const Options& options_;
    uint32_t defaultTicks_;
};

// The pieces the reading thread cuts a mapped capture into, for the workers.
class PiecesToWorkers : public PcapPieces {
public:
    explicit PiecesToWorkers(BatchMonitor& monitor) : monitor_(monitor) {}
    void piece(const uint8_t* data, size_t size, const PlainPcapFormat& format, size_t firstNumber) override {
        monitor_.addPiece({data, size, format, firstNumber});
    }
    void pcapngPiece(const uint8_t* data, size_t size, const PlainPcapFormat& format, uint32_t interfaces,
                     size_t firstNumber) override {
        monitor_.addPiece({data, size, format, firstNumber, PieceKind::Pcapng, interfaces});
    }
    void settle() override { monitor_.flush(); }

private:
    BatchMonitor& monitor_;
};

// The workers that decode beside the thread that reads: one for each CPU
// this process may run on (taskset, a container's CPU set) but the one the
// reading thread keeps (it decodes too where it would wait), none on one.
unsigned decodingWorkers() {
    constexpr unsigned kMostWorkers = 32;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    unsigned cpus = 0;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cpus = static_cast<unsigned>(CPU_COUNT(&allowed));
    else
        cpus = std::thread::hardware_concurrency();
    if (cpus <= 1) return 0;
    return cpus - 1 < kMostWorkers ? cpus - 1 : kMostWorkers;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "moltmon: %s\n(moltmon --help shows the options)\n", message.c_str());
    return kExitUsage;
}

std::optional<uint16_t> parseHex16(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (!text.empty() && text[0] == '$') text.remove_prefix(1);
    if (text.empty() || text.size() > 4) return std::nullopt;
    uint16_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = static_cast<uint16_t>(value << 4 | digit);
    }
    return value;
}

std::optional<uint8_t> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > molt::kMaskedPorts) return std::nullopt;
    return static_cast<uint8_t>(value);
}

// Returns an exit code when the program should end at once.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitClean;
        } else if (arg == "--records") {
            options.records = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--no-commands") {
            options.commands = false;
        } else if (arg == "--format" || arg == "--port" || arg == "--clock" || arg == "--mask") {
            if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value");
            const char* v = argv[++i];
            if (arg == "--format") {
                options.format = formatNamed(v);
                if (!options.format) return usageError("unknown format '" + std::string(v) + "' (kiss, pcap or hex)");
            } else if (arg == "--port") {
                const auto port = parsePort(v);
                if (!port)
                    return usageError("--port needs a number from 1 to " + std::to_string(molt::kMaskedPorts) +
                                      " (the ports the monitor shows), not '" + std::string(v) + "'");
                options.port = *port;
            } else if (arg == "--clock") {
                options.clockSeconds = parseClock(v);
                if (!options.clockSeconds) return usageError("--clock needs HH:MM:SS, not '" + std::string(v) + "'");
            } else {
                const auto mask = parseHex16(v);
                if (!mask) return usageError("--mask needs 1 to 4 hexadecimal digits, not '" + std::string(v) + "'");
                options.mask = *mask;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + std::string(arg));
        } else {
            if (haveFile) return usageError("only one FILE can be decoded at a time");
            options.file = std::string(arg);
            haveFile = true;
        }
    }
    return std::nullopt;
}

// The input: a regular file is mapped whole (no copy, and pages the decoder
// has passed can be dropped again); anything else (a pipe, a socket, a
// terminal) is a stream, read a block at a time as it comes.
class Input : public ByteSource {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (mapped_ != nullptr) ::munmap(mapped_, size_);
        if (fd_ > STDIN_FILENO) ::close(fd_);
    }

    bool open(const std::string& file, std::string& error) {
        fd_ = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = std::strerror(errno);
            return false;
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0) return true;
        // A pipe that holds more lets its writer run ahead while the
        // workers decode, rather than in step with each read (a best
        // effort: the system's limit for pipes may refuse it).
        if (S_ISFIFO(info.st_mode)) ::fcntl(fd_, F_SETPIPE_SZ, kPipeSize);
        if (!S_ISREG(info.st_mode)) return true;
        whole_ = true;
        if (info.st_size > 0) {
            void* at = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
            if (at != MAP_FAILED) {
                ::madvise(at, static_cast<size_t>(info.st_size), MADV_SEQUENTIAL);
                mapped_ = at;
                size_ = static_cast<size_t>(info.st_size);
                return true;
            }
        }
        return readToEnd(error);
    }

    // A regular file, all of it in data() and size().
    bool whole() const { return whole_; }
    const uint8_t* data() const { return mapped_ != nullptr ? static_cast<const uint8_t*>(mapped_) : read_.data(); }
    size_t size() const { return mapped_ != nullptr ? size_ : read_.size(); }

    ssize_t readSome(uint8_t* into, size_t room) override { return readSome(into, room, streamError_); }
    // Whether a stream has more to read (or its end) within `milliseconds`:
    // false when the writer has paused.
    bool ready(int milliseconds) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, milliseconds) > 0;
    }
    // The next piece of a stream, waiting for it: 0 at its end, -1 on an error.
    ssize_t readSome(uint8_t* into, size_t room, std::string& error) {
        for (;;) {
            const ssize_t n = ::read(fd_, into, room);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return -1;
        }
    }
    // The rest of a stream into data(), after the bytes given.
    bool readToEnd(std::string& error, const uint8_t* first = nullptr, size_t firstSize = 0) {
        read_.assign(first, first + firstSize);
        uint8_t block[1 << 16];
        for (;;) {
            const ssize_t n = readSome(block, sizeof block, error);
            if (n == 0) break;
            if (n < 0) return false;
            read_.insert(read_.end(), block, block + n);
        }
        whole_ = true;
        return true;
    }

private:
    static constexpr int kPipeSize = 1 << 20;
    int fd_ = -1;
    bool whole_ = false;
    void* mapped_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> read_;
    std::string streamError_;
};

uint32_t ticksNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ticksAtTimeOfDay(static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
}

int run(int argc, char** argv) {
    Options options;
    if (const auto exit = parseOptions(argc, argv, options)) return *exit;

    const std::string name = options.file == "-" ? "standard input" : options.file;
    Input input;
    std::string error;
    if (!input.open(options.file, error)) {
        std::fprintf(stderr, "moltmon: cannot read %s: %s\n", name.c_str(), error.c_str());
        return kExitUsage;
    }
    // A stream: enough of its start to tell the format by (pcap's magic is
    // four bytes), then a block at a time.
    uint8_t block[1 << 16];
    size_t got = 0;
    if (!input.whole()) {
        while (got < 4) {
            const ssize_t n = input.readSome(block + got, sizeof block - got, error);
            if (n < 0) {
                std::fprintf(stderr, "moltmon: cannot read %s: %s\n", name.c_str(), error.c_str());
                return kExitUsage;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
    }
    const uint8_t* start = input.whole() ? input.data() : block;
    const size_t startSize = input.whole() ? input.size() : got;
    const CaptureFormat format = options.format ? *options.format : detectFormat(start, startSize);
    if (format == CaptureFormat::Unknown) {
        std::fprintf(stderr, "moltmon: %s: not a KISS stream, a pcap or pcapng file or hexadecimal text (name the format with --format)\n",
                     name.c_str());
        return kExitUsage;
    }
    if (options.records && format != CaptureFormat::HexText)
        return usageError("--records needs a text file of hexadecimal records");
    // Plain pcap of AX.25 streams through our own walk; libpcap reads any
    // other capture stream (pcapng, whose walk for each packet's port and
    // direction goes along with it) a block at a time.
    if (format == CaptureFormat::Pcap && !input.whole()) {
        while (got < plain_pcap::kFileHeader) {
            const ssize_t n = input.readSome(block + got, sizeof block - got, error);
            if (n <= 0) break;  // an error shows again as the rest is read
            got += static_cast<size_t>(n);
        }
    }
    const bool streamsPcap = format == CaptureFormat::Pcap && !input.whole() && PcapReader::streams(block, got);
    const bool libpcapStream = format == CaptureFormat::Pcap && !input.whole() && !streamsPcap;
    const bool pcapngStream = libpcapStream && got >= 4 && molt::readLittle32(block) == pcap::kMagicNg;

    std::setlocale(LC_CTYPE, "");
    const molt::Cp437Text glyphs(molt::localeIsUtf8());
    FileOut out(stdout);
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    settings.monitorCommands = options.commands ? 1 : 0;
    settings.monitorPortMask = options.mask;
    // A stream is read ahead as a file is taken, its frames copied into the
    // batches, which the workers decode as they do a file's.
    // What has come from a stream is shown once the writer pauses: while
    // the input keeps coming (a writer that refills the pipe within a
    // millisecond or two), frames go on to the workers; a pause that long
    // is not seen on a live channel's frames.
    constexpr int kPauseMilliseconds = 2;
    const uint32_t defaultTicks = options.clockSeconds ? ticksAtTimeOfDay(*options.clockSeconds) : ticksNow();
    ReasonReport reasons(name);
    const CapturePieceReader pieceReader(options, defaultTicks);
    BatchMonitor monitor(settings, options.raw, &glyphs, out, decodingWorkers(), BatchMonitor::kDefaultBatchRecords,
                         &pieceReader, &reasons);
    Decoder decoder(options, monitor, defaultTicks, reasons);

    // What has come is shown once the writer pauses.
    auto showIfPaused = [&](auto& pieces) {
        if (input.ready(kPauseMilliseconds)) return;
        pieces.pause();
        monitor.flush();
        out.flush();
    };
    // The rest of a stream read straight into the chunks of `pieces`; a
    // failed read ends it, what came before shown.
    auto readInto = [&](auto& pieces) {
        for (;;) {
            size_t room = 0;
            uint8_t* into = pieces.room(room);
            const ssize_t n = input.readSome(into, room, error);
            if (n < 0) {
                pieces.pause();
                monitor.flush();
                std::fprintf(stderr, "moltmon: reading %s failed: %s; what came before is shown\n", name.c_str(),
                             error.c_str());
                ++reasons.count;
                break;
            }
            if (n == 0) break;
            pieces.took(static_cast<size_t>(n));
            showIfPaused(pieces);
        }
        pieces.finish();
    };

    if (pcapngStream) {
        struct Paused : PausingStream {
            Paused(Input& in, FileOut& o) : input(in), out(o) {}
            ssize_t readSome(uint8_t* into, size_t room) override { return input.readSome(into, room); }
            bool paused() override { return !input.ready(kPauseMilliseconds); }
            void shown() override { out.flush(); }
            Input& input;
            FileOut& out;
        } stream(input, out);
        if (!readPcapngStream(block, got, stream, monitor, decoder, error)) {
            std::fprintf(stderr, "moltmon: %s: %s\n", name.c_str(), error.c_str());
            return kExitUsage;
        }
    } else if (format == CaptureFormat::Pcap && (input.whole() || libpcapStream)) {
        // A mapped capture is only cut into pieces here: the workers read them.
        PiecesToWorkers pieces(monitor);
        pieces.faulters = decodingWorkers();  // the workers wait for the first piece meanwhile
        const bool read = input.whole() ? PcapReader(decoder).read(input.data(), input.size(), error, &pieces)
                                        : PcapReader(decoder).readStream(block, got, input, error);
        if (!read) {
            std::fprintf(stderr, "moltmon: %s: %s\n", name.c_str(), error.c_str());
            return kExitUsage;
        }
    } else if (input.whole()) {
        if (format == CaptureFormat::Kiss)
            cutKissPieces(input.data(), input.size(), monitor);
        else
            HexReader(decoder).read(input.data(), input.size());
    } else if (streamsPcap) {
        // Read straight into the chunks, which the workers read pieces of.
        PcapStreamPieces pieces(monitor, reasons);
        pieces.start(block, got);
        readInto(pieces);
    } else if (format == CaptureFormat::Kiss) {
        // Read straight into the chunks too, cut at FENDs.
        KissStreamPieces pieces(monitor, decoder);
        pieces.give(block, got);
        showIfPaused(pieces);
        readInto(pieces);
    } else {
        HexReader hex(decoder);
        auto feed = [&](const uint8_t* bytes, size_t count) {
            hex.feed(bytes, count);
            if (!input.ready(kPauseMilliseconds)) {
                monitor.flush();
                out.flush();
            }
        };
        feed(block, got);
        for (;;) {
            const ssize_t n = input.readSome(block, sizeof block, error);
            if (n < 0) {
                std::fprintf(stderr, "moltmon: reading %s failed: %s; what came before is shown\n", name.c_str(),
                             error.c_str());
                ++reasons.count;
                break;
            }
            if (n == 0) break;
            feed(block, static_cast<size_t>(n));
        }
        hex.finish();
    }
    monitor.finish();
    out.flush();
    if (out.failed()) {
        std::fprintf(stderr, "moltmon: writing standard output failed (%s): check where the output goes\n",
                     std::strerror(errno));
        return kExitUsage;
    }
    reasons.report();
    return reasons.count == 0 ? kExitClean : kExitSkipped;
}

}  // namespace
}  // namespace moltmon

int main(int argc, char** argv) { return moltmon::run(argc, argv); }
