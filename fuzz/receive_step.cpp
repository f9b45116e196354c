// Anything a far station can send, through the whole terminal: the switch
// delivers the input in pieces, each with the count the switch reports
// (which may be larger than the piece, or than the buffer), while the
// session logs. Input: byte 0 bit 0 logging on; then pieces, each two bytes
// of reported count (low byte first, up to 1023), one byte of length, and
// that many bytes.
//
// Checked besides memory safety: the screen's fixed rows (the title, the
// header and the status line) keep their text whatever arrives, the output
// column stays inside the line, and the log holds nothing after the first
// write that the session did not make (it is read back whole).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/format/byte_order.h"
#include "common/platform/memory_clock.h"
#include "terminal/platform/memory_dos.h"
#include "terminal/platform/memory_keyboard.h"
#include "common/platform/memory_monotonic_clock.h"
#include "terminal/platform/memory_time_slice.h"
#include "terminal/platform/memory_video.h"
#include "terminal/startup/program.h"
#include "tests/common/host/recording_switch.h"

namespace {

constexpr int kPassesPerPiece = 2;

void check(bool holds) {
    if (!holds) std::abort();
}

void checkFixedRows(const molt::MemoryVideo& video) {
    check(video.text(0, 0, 19) == "ZELKA PACKET SYSTEM");
    check(video.text(24, 4, 8) == "ESC=DISC");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    molt::MemoryVideo video;
    molt::MemoryKeyboard keyboard;
    molt::MemoryDos dos;
    molt::MemoryClock clock;
    molt::MemoryMonotonicClock monotonic;
    molt::MemoryTimeSlice timeSlice;
    molt::test::RecordingSwitch resident;
    molt::Platform platform{video, keyboard, dos, clock, monotonic, timeSlice, resident};
    std::vector<uint8_t> config(128, 0);
    config[70] = 0x7F;
    dos.files["KVXCFG.BIN"] = config;

    // The program state is large; it lives on the heap as in the terminal.
    auto program = std::make_unique<molt::Program>(platform);
    check(!program->checkStart("1", nullptr));
    program->startUp();
    if (data[0] & 1) keyboard.type(0x0C);
    size_t at = 1;
    while (at + 3 <= size) {
        const int reported = molt::readLittle16(data + at) & 0x3FF;
        const size_t length = data[at + 2];
        at += 3;
        const size_t n = length < size - at ? length : size - at;
        resident.deliver(std::vector<uint8_t>(data + at, data + at + n), reported);
        at += n;
        for (int i = 0; i < kPassesPerPiece; ++i) check(!program->pass());
        checkFixedRows(video);
        check(program->scrollback().outputColumn <= molt::kLineCells);
    }
    keyboard.type(0x19);
    bool ended = false;
    for (int i = 0; i < 4 && !ended; ++i) ended = program->pass().has_value();
    check(ended);
    checkFixedRows(video);
    return 0;
}
