// The screen subsystem with the monitor pane, on an in-memory video of a
// window of a chosen height: session text, monitor lines as the monitor
// hands them over, resizes, and the screen's rows and the log read back.
#pragma once
#include <string>

#include "terminal/platform/memory_dos.h"
#include "terminal/platform/memory_video.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/monitor_output.h"
#include "terminal/screen/monitor_pane.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/session_output.h"
#include "terminal/screen/window_layout.h"

namespace molt {

struct PaneFixture {
    MemoryVideo video;
    MemoryDos dos;
    ScreenImage image;
    Scrollback scrollback;
    DisplayFlags flags;
    LogFile log{dos};
    Screen screen{video, dos, image, scrollback, flags};
    SessionOutput output{screen, scrollback, log};
    MonitorPane pane{screen};
    MonitorOutput monitor{output, pane, image, log};

    static constexpr char kStamp[] = "04/01/27  11:00:00";

    explicit PaneFixture(int rows) {
        screen.setUpScreen([] {});
        resize(rows);
    }
    void startLog() {
        log.openLogFile(reinterpret_cast<const uint8_t*>(kStamp));
        image.toggleLogging();
    }
    void resize(int rows) {
        video.rows = rows;
        followWindowSize(rows, screen, output, pane);
    }
    // Text from the far station, as the receive step hands it over.
    void received(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const size_t cr = text.find('\r', i);
            const size_t end = cr == std::string::npos ? text.size() : cr;
            output.receivedChars(reinterpret_cast<const uint8_t*>(text.data() + i), end - i);
            if (cr == std::string::npos) break;
            output.receivedLineEnd();
            i = cr;
        }
    }
    // A monitor line (or several), in one run as the monitor writes them.
    void monitorLine(const std::string& text) {
        monitor.emitChars(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // A row of the video without its trailing blanks.
    std::string row(int r) const {
        std::string s = video.text(r);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    // The rows from `top` to `bottom`, one a line, blank rows left out.
    std::string rows(int top, int bottom) const {
        std::string all;
        for (int r = top; r <= bottom; ++r)
            if (!row(r).empty()) all += row(r) + "\n";
        return all;
    }
    std::string sessionWindow() const { return rows(kSessionTopRow, kSessionBottomRow); }
    std::string paneLines() const { return rows(kPaneTopRow, kVideoRows - 1); }
    // The log after the start stamp.
    std::string logged() const { return dos.contents("MOLTLOG.XXX").substr(sizeof kStamp + 1); }
};

}  // namespace molt
