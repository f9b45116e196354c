// Any run of deliveries through the receive step, mixed with connection
// changes, paging and the logging flag. The input is a script: each
// operation's first byte says what comes (see the switch below), a delivery
// then gives its length, optionally a count larger than its bytes (a switch
// that overstates), and its bytes.
//
// The receive buffer is modelled alongside (its first 200 bytes zeroed
// before each delivery, the rest kept from earlier ones), so that besides
// memory safety these are checked: received bytes are counted until a
// disconnection report resets the count; each BEL processed rings once; a
// raw record goes to the log as its 200 bytes; no cell is ever written off
// the screen, nor outside the session window by received data; and no
// byte below 0x20 ever lands in the session window, whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "monitor/monitor_settings.h"
#include "pc/memory_clock.h"
#include "pc/memory_dos.h"
#include "pc/memory_video.h"
#include "screen/log_file.h"
#include "screen/screen.h"
#include "screen/screen_image.h"
#include "screen/scrollback.h"
#include "screen/session_output.h"
#include "switch/recording_switch.h"
#include "switch/switch_host.h"
#include "terminal/connection.h"
#include "terminal/response_timer.h"
#include "terminal/session_counters.h"

namespace {

using molt::kScreenColumns;
using molt::kScreenRows;

void check(bool holds) {
    if (!holds) std::abort();
}

// The in-memory screen, refusing writes off the screen or outside the rows
// the operation in hand may touch.
struct CheckedVideo : molt::MemoryVideo {
    int top = 0, bottom = kScreenRows - 1;
    void setCursor(uint8_t row, uint8_t column) override {
        check(row < kScreenRows && column <= kScreenColumns);
        MemoryVideo::setCursor(row, column);
    }
    void writeCell(uint8_t character, uint8_t attribute) override {
        check(cursorRow >= top && cursorRow <= bottom && cursorColumn < kScreenColumns);
        MemoryVideo::writeCell(character, attribute);
    }
    void scrollUp(uint8_t t, uint8_t left, uint8_t b, uint8_t right, uint8_t lines, uint8_t fill) override {
        check(t >= top && b <= bottom && t <= b && left <= right && right < kScreenColumns);
        MemoryVideo::scrollUp(t, left, b, right, lines, fill);
    }
    void teletype(uint8_t character) override {
        check(character == 0x07);  // received data only ever rings the bell this way
        MemoryVideo::teletype(character);
    }
};

constexpr char kLogName[molt::kLogNameLength] = "MOLTLOG.1";
constexpr int kZeroed = 200;

struct Rig {
    CheckedVideo video;
    molt::MemoryDos dos;
    molt::MemoryClock clock;
    molt::test::RecordingSwitch resident;
    molt::SwitchHost host{resident};
    molt::ScreenImage image;
    molt::Scrollback scrollback;
    molt::DisplayFlags flags;
    molt::SessionCounters counters;
    molt::LogFile log{dos};
    molt::Screen screen{video, dos, image, scrollback, flags};
    molt::SessionOutput output{screen, scrollback, log};
    molt::ResponseTimer timer{clock, screen};
    molt::Connection connection{host, output, screen, log, timer, counters};
    uint8_t model[molt::kSwitchBufferSize] = {};  // what the receive buffer holds
    uint32_t received = 0;

    Rig() {
        host.setPort(1);
        log.setName(kLogName);
        log.openLogFile(image.header + molt::cell::kDateTime);
    }

    void window(int top, int bottom) {
        video.top = top;
        video.bottom = bottom;
    }

    void receive(const uint8_t* bytes, size_t length, int reportedCount) {
        std::memset(model, 0, kZeroed);
        std::memcpy(model, bytes, length);
        const size_t count = reportedCount < 0 ? length : std::min<size_t>(reportedCount, sizeof model);
        const bool raw = count > 0 && model[0] == 0xAA && model[1] == 0xAA;
        int bells = 0;
        if (!raw)
            for (size_t i = 0; i < count; ++i) bells += model[i] == 0x07;
        const size_t logBefore = dos.files[kLogName].size();
        const int bellsBefore = video.bells;

        resident.deliver(std::vector<uint8_t>(bytes, bytes + length), reportedCount);
        window(molt::kSessionTopRow, molt::kSessionBottomRow);
        connection.receiveStep();

        if (!raw) received += static_cast<uint32_t>(count);
        check(counters.bytesReceived == received);
        check(video.bells - bellsBefore == bells);
        if (raw) {
            const std::vector<uint8_t>& file = dos.files[kLogName];
            check(file.size() >= logBefore + kZeroed);
            check(std::memcmp(file.data() + logBefore, model, kZeroed) == 0);
        }
        for (int r = molt::kSessionTopRow; r <= molt::kSessionBottomRow; ++r)
            for (int c = 0; c < kScreenColumns; ++c) check(video.cells[r][c].character >= 0x20);
    }

    void changeState(uint16_t dx, uint16_t cx, const uint8_t* callsign, size_t length) {
        resident.queueState(dx, cx);
        molt::SessionInfo info;
        info.ax = dx;
        info.bx = cx;
        resident.queueSessionInfo(std::string(reinterpret_cast<const char*>(callsign), length), info);
        window(0, molt::kSessionBottomRow);
        connection.checkConnection();
        if (dx != 0 && cx == 0) received = 0;
        check(counters.bytesReceived == received);
    }
};

struct Script {
    const uint8_t* data;
    size_t size;
    bool empty() const { return size == 0; }
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto rig = std::make_unique<Rig>();
    Script script{data, size};
    while (!script.empty()) {
        const uint8_t op = script.byte();
        switch (op & 7) {
            case 0:
            case 1:
            case 2:
            case 3: {  // a delivery, of up to 511 bytes (the switch gives at most 350)
                const size_t wanted = script.word() & 0x1FF;
                const int reported = (op & 0x10) ? script.word() : -1;
                const size_t length = std::min({wanted, script.size, static_cast<size_t>(molt::kSwitchBufferSize)});
                rig->receive(script.data, length, reported);
                script.data += length;
                script.size -= length;
                break;
            }
            case 4: {  // a connection-state change, with a callsign of up to 15 bytes
                const uint16_t dx = script.word(), cx = script.word();
                const size_t length = std::min<size_t>(op >> 4, script.size);
                rig->changeState(dx, cx, script.data, length);
                script.data += length;
                script.size -= length;
                break;
            }
            case 5:
                rig->window(molt::kSessionTopRow, molt::kSessionBottomRow);
                rig->output.pageBack();
                break;
            case 6:
                rig->window(molt::kSessionTopRow, molt::kSessionBottomRow);
                if (op & 0x10)
                    rig->output.goLive();
                else
                    rig->output.pageForward();
                break;
            case 7: rig->image.toggleLogging(); break;
        }
        check(rig->scrollback.outputColumn <= molt::kLineCells);
        const int top = rig->scrollback.viewTop;
        check(top >= molt::kOldestViewTop && top <= molt::kLiveViewTop && (molt::kLiveViewTop - top) % 15 == 0);
    }
    return 0;
}
