// One run of a monitor line, to each of its places.
#include "terminal/screen/monitor_output.h"

namespace molt {

void MonitorOutput::emitChars(const uint8_t* text, size_t count) {
    session_.logFinishedLine();
    session_.monitorChars(text, count);
    pane_.putRun(text, count);
    pane_.keep();
    pane_.logFinishedLine();
}

}  // namespace molt
