// The screen's layout for the window's size: in a window of kTallWindowRows
// or more the monitor has its pane and the session window shows the
// connection alone; in a shorter one monitor lines share the session window,
// as on the 80x25 screen. A change of size moves between the two, each
// history whole.
#pragma once

#include "terminal/screen/monitor_pane.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/session_output.h"

namespace molt {

// Takes up the layout for a window of `windowRows` if it is not the one
// shown, and draws what changed.
void followWindowSize(int windowRows, Screen& screen, SessionOutput& output, MonitorPane& pane);

}  // namespace molt
