// The screen subsystem on an in-memory video, dos and log, for the drawing and
// session-output tests.
#pragma once
#include <string>

#include "terminal/platform/memory_dos.h"
#include "terminal/platform/memory_video.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/session_output.h"

namespace molt {

struct ScreenFixture {
    MemoryVideo video;
    MemoryDos dos;
    ScreenImage image;
    Scrollback scrollback;
    DisplayFlags flags;
    LogFile log{dos};
    Screen screen{video, dos, image, scrollback, flags};
    SessionOutput output{screen, scrollback, log};

    void write(const std::string& text) {
        for (char c : text) output.emitChar(static_cast<uint8_t>(c));
    }
    std::string line(int index) const {
        return std::string(reinterpret_cast<const char*>(scrollback.line(index)), kLineCells);
    }
    static std::string padded(const std::string& text) { return text + std::string(kLineCells - text.size(), ' '); }
};

}  // namespace molt
