// The move from one layout to the other.
#include "terminal/screen/window_layout.h"

namespace molt {

void followWindowSize(int windowRows, Screen& screen, SessionOutput& output, MonitorPane& pane) {
    DisplayFlags& flags = screen.flags();
    const int rows = paneRowsFor(windowRows);
    if (rows == flags.paneRows) return;
    const bool wasTall = flags.paneRows != 0;
    flags.paneRows = static_cast<uint8_t>(rows);
    if ((rows != 0) != wasTall) {
        screen.show(rows != 0 ? output.connectionScrollback() : output.scrollback());
        screen.redrawSessionWindow();
    }
    pane.drawPane();
}

}  // namespace molt
