// moltmon: decodes captured AX.25 frames (KISS, pcap, pcapng or hexadecimal text)
// into the lines the terminal's frame monitor would show, for operators
// without a radio and for exact tests of the monitor.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch_monitor.h"
#include "capture.h"
#include "capture_clock.h"
#include "capture_format.h"
#include "hex_reader.h"
#include "kiss_reader.h"
#include "pcap_reader.h"
#include "session_lines.h"
#include "monitor/monitor.h"

namespace moltmon {
namespace {

constexpr int kExitClean = 0;
constexpr int kExitSkipped = 1;
// Status 2 covers more than a bad command line: run also returns it when the input cannot be read
// or recognised, when the pcap header is refused and when writing standard output fails.
constexpr int kExitUsage = 2;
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
    "  --port N          radio port of every frame, 1 to 127 (default: the capture's\n"
    "                    interface or KISS command byte, else 1); records keep theirs\n"
    "  --clock HH:MM:SS  time of day for inputs without time stamps (default: now);\n"
    "                    pcap frames keep their own time, on the local clock (TZ)\n"
    "  --mask HEX        port mask, bit N-1 selects port N (default FFFF)\n"
    "  --no-commands     hide supervisory and unnumbered frames other than UI and FRMR\n"
    "  --raw             write the decoded bytes as they are, CR line ends, no wrapping\n"
    "  --help            show this text\n"
    "\n"
    "Exit status: 0 every frame decoded, 1 something skipped (reported on standard\n"
    "error, as are packets libpcap cannot read), 2 a usage error or an input that\n"
    "cannot be read.\n";

// The defaults describe a run without arguments: standard input, format detected from the bytes,
// all ports shown, supervisory frames included. The optional members stay empty until their option
// is given, so run can tell "not given" from a real value such as midnight.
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

// Sits between the format readers and the BatchMonitor. A reader calls frame for each frame it
// finds and skipped for input it cannot use; frame turns its own rejections into skipped calls
// too, so both kinds reach standard error and the count that decides the exit status.
class Decoder : public CaptureHandler {
public:
    Decoder(const Options& options, const std::string& name, BatchMonitor& monitor, uint32_t defaultTicks)
        : options_(options), name_(name), defaultTicks_(defaultTicks), monitor_(monitor) {}

    void frame(const CapturedFrame& f, Position at) override {
        const uint32_t ticks = f.hasTime ? f.ticks : defaultTicks_;
        // Records take this early path because they bring their own port: neither --port nor the
        // sent flag is applied, and the minimum frame length does not hold for them. Only the
        // upper limit is checked before the bytes go to addRecord.
        if (options_.records) {
            if (f.length > static_cast<size_t>(molt::kMonitorFetchSize)) {
                skipped(at, "record of " + std::to_string(f.length) + " bytes is longer than " +
                                std::to_string(molt::kMonitorFetchSize));
                return;
            }
            monitor_.addRecord(f.bytes, f.length, ticks);
            return;
        }
        if (f.length < kMinFrameLength) {
            skipped(at, "frame of " + std::to_string(f.length) + " bytes is shorter than two addresses and a control byte");
            return;
        }
        if (f.length > static_cast<size_t>(molt::record::kMaxFrameLength)) {
            skipped(at, "frame of " + std::to_string(f.length) + " bytes is longer than a monitor record holds (" +
                            std::to_string(molt::record::kMaxFrameLength) + ")");
            return;
        }
        // An explicit --port wins over the capture's port, and 1 is the last resort, since 0 means
        // "unknown" in both places. With --port 5 a frame captured on port 3 is shown on 5;
        // without it the 3 stays.
        const uint8_t port = options_.port != 0 ? options_.port : (f.port != 0 ? f.port : 1);
        // Port and direction share one byte. parsePort stops at 127 so that a port given by option
        // fits in the low seven bits.
        const uint8_t portByte = static_cast<uint8_t>(port | (f.sent ? molt::kPortSentBit : 0));
        monitor_.addFrame(f.bytes, f.length, portByte, ticks);
    }

    void skipped(Position at, const std::string& why) override {
        std::fprintf(stderr, "moltmon: %s: %s %zu: %s; skipped\n", name_.c_str(), at.unit, at.value, why.c_str());
        ++skippedCount;
    }

    // Read by run after the reader has returned: any value but 0 turns the exit status from 0 into
    // 1.
    size_t skippedCount = 0;

private:
    // options_, name_ and monitor_ refer to locals of run, which must outlive the decoder; run
    // declares them first, so they are destroyed after it.
    const Options& options_;
    const std::string& name_;
    uint32_t defaultTicks_;
    BatchMonitor& monitor_;
};

// The workers that decode beside the thread that reads: one a core, a few at
// the most (the reading and writing thread is the limit beyond that).
unsigned decodingWorkers() {
    constexpr unsigned kMostWorkers = 6;
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; that is treated like a single
    // core and asks for no workers. Otherwise 4 cores give 4 workers and 16 give 6.
    if (cores <= 1) return 0;
    return cores < kMostWorkers ? cores : kMostWorkers;
}

// Returns the exit code as well as printing, so that callers can report and leave in one return
// statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "moltmon: %s\n(moltmon --help shows the options)\n", message.c_str());
    return kExitUsage;
}

// Accepts one to four digits in either case, with an optional 0x or $ in front. Returns nothing
// for an empty value, a lone prefix, a fifth digit or any other character.
std::optional<uint16_t> parseHex16(std::string_view text) {
    // The prefix is removed only when something follows it, so a bare "0x" keeps its x and fails
    // in the digit loop.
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
        // Each digit moves the earlier ones up four bits: "A5" gives 10, then 10 * 16 + 5 = 165.
        // The limit of four digits keeps the shift from pushing bits out of the 16.
        value = static_cast<uint16_t>(value << 4 | digit);
    }
    return value;
}

std::optional<uint8_t> parsePort(std::string_view text) {
    // Three digits at most keep the value at 999 or below, so the sum cannot overflow before the
    // range check. Leading zeros are accepted: "007" is port 7.
    if (text.empty() || text.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 127) return std::nullopt;
    return static_cast<uint8_t>(value);
}

// Returns an exit code when the program should end at once.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
    // Needed because options.file already holds "-" by default, so its value cannot tell whether a
    // FILE was given.
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes effect as soon as it is reached: an error in an earlier argument is reported
        // first, while later arguments are not looked at.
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
            // The next argument is taken as the value even if it begins with a dash, so "--port
            // --raw" is reported as a bad port. When an option is repeated, the last value stands.
            const char* v = argv[++i];
            if (arg == "--format") {
                options.format = formatNamed(v);
                if (!options.format) return usageError("unknown format '" + std::string(v) + "' (kiss, pcap or hex)");
            } else if (arg == "--port") {
                const auto port = parsePort(v);
                if (!port) return usageError("--port needs a number from 1 to 127, not '" + std::string(v) + "'");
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
            // A lone "-" has size 1 and so does not come here; it goes on to the next branch as
            // the FILE that means standard input.
            return usageError("unknown option " + std::string(arg));
        } else {
            if (haveFile) return usageError("only one FILE can be decoded at a time");
            options.file = std::string(arg);
            haveFile = true;
        }
    }
    return std::nullopt;
}

// The whole input in memory: a regular file is mapped (no copy, and pages
// the decoder has passed can be dropped again); a pipe is read to its end.
class Input {
public:
    Input() = default;
    // Copying is forbidden because two objects holding the same mapping would both unmap it.
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (mapped_ != nullptr) ::munmap(mapped_, size_);
    }

    bool open(const std::string& file, std::string& error) {
        const int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        const bool ok = load(fd, error);
        // Closing is fine even when the file was mapped, since a mapping stays valid after its
        // descriptor is closed. Standard input was not opened here and is left open.
        if (fd != STDIN_FILENO) ::close(fd);
        return ok;
    }
    const uint8_t* data() const { return mapped_ != nullptr ? static_cast<const uint8_t*>(mapped_) : read_.data(); }
    size_t size() const { return mapped_ != nullptr ? size_ : read_.size(); }

private:
    bool load(int fd, std::string& error) {
        struct stat info {};
        // Only a regular file with a size above 0 is mapped: mmap refuses a length of zero, and
        // some special files report size 0 yet have content. Those, pipes and files whose mapping
        // fails fall through to the read loop.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            void* at = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (at != MAP_FAILED) {
                ::madvise(at, static_cast<size_t>(info.st_size), MADV_SEQUENTIAL);
                mapped_ = at;
                size_ = static_cast<size_t>(info.st_size);
                return true;
            }
        }
        uint8_t block[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n == 0) return true;
            if (n < 0) {
                // A signal that arrives before any data is no failure, so the read is tried again.
                if (errno == EINTR) continue;
                error = std::strerror(errno);
                return false;
            }
            read_.insert(read_.end(), block, block + n);
        }
    }

    void* mapped_ = nullptr;
    size_t size_ = 0;
    std::vector<uint8_t> read_;
};

// Uses the local time zone. run calls it once at most, so all frames without a stamp carry the
// same time however long decoding takes.
uint32_t ticksNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ticksAtTimeOfDay(static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
}

int run(int argc, char** argv) {
    Options options;
    // Tests whether a code is present, not its value: --help returns 0, which still ends the
    // program here.
    if (const auto exit = parseOptions(argc, argv, options)) return *exit;

    const std::string name = options.file == "-" ? "standard input" : options.file;
    // Declared before the monitor and the decoder so that the bytes stay in memory until both are
    // gone; the readers work directly on this buffer.
    Input data;
    std::string error;
    if (!data.open(options.file, error)) {
        std::fprintf(stderr, "moltmon: cannot read %s: %s\n", name.c_str(), error.c_str());
        return kExitUsage;
    }
    const CaptureFormat format = options.format ? *options.format : detectFormat(data.data(), data.size());
    if (format == CaptureFormat::Unknown) {
        std::fprintf(stderr, "moltmon: %s: not a KISS stream, a pcap or pcapng file or hexadecimal text (name the format with --format)\n",
                     name.c_str());
        return kExitUsage;
    }
    // Checked only now because the format may have come from detectFormat, which needs the input's
    // bytes, and not from an option.
    if (options.records && format != CaptureFormat::HexText)
        return usageError("--records needs a text file of hexadecimal records");

    FileOut out(stdout);
    molt::MonitorSettings settings;
    settings.monitorOn = 1;
    settings.monitorCommands = options.commands ? 1 : 0;
    settings.monitorPortMask = options.mask;
    BatchMonitor monitor(settings, options.raw, out, decodingWorkers());
    const uint32_t defaultTicks = options.clockSeconds ? ticksAtTimeOfDay(*options.clockSeconds) : ticksNow();
    Decoder decoder(options, name, monitor, defaultTicks);

    switch (format) {
        case CaptureFormat::Kiss:
            KissReader(decoder).read(data.data(), data.size());
            break;
        case CaptureFormat::Pcap:
            // A false return means the file header was refused, before any frame reached the
            // decoder, so leaving without finish loses no output. A capture cut short later
            // returns true and keeps the lines decoded up to there.
            if (!PcapReader(decoder).read(data.data(), data.size(), error)) {
                std::fprintf(stderr, "moltmon: %s: %s\n", name.c_str(), error.c_str());
                return kExitUsage;
            }
            break;
        case CaptureFormat::HexText:
        // Unknown has already ended the run above; the label is here so that the switch names
        // every case it can be given.
        case CaptureFormat::Unknown:
            HexReader(decoder).read(data.data(), data.size());
            break;
    }
    // The order matters: finish completes the monitor's output into out, flush hands the buffered
    // bytes to stdio and the system, and only then can failed see an error in the last block.
    monitor.finish();
    out.flush();
    if (out.failed()) {
        std::fprintf(stderr, "moltmon: writing standard output failed (%s): check where the output goes\n",
                     std::strerror(errno));
        return kExitUsage;
    }
    return decoder.skippedCount == 0 ? kExitClean : kExitSkipped;
}

}  // namespace
}  // namespace moltmon

int main(int argc, char** argv) { return moltmon::run(argc, argv); }
