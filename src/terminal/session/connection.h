// The switch's side of the conversation: what arrives on the host port
// (receiveStep, every pass) and the connection state (checkConnection, once a
// second), with the disconnect report.
#pragma once
#include <cstdint>

#include "common/monitor/monitor_settings.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/session_output.h"
#include "common/host/switch_host.h"
#include "terminal/session/response_timer.h"
#include "terminal/session/session_counters.h"

namespace molt {

class Connection {
public:
    Connection(SwitchHost& host, SessionOutput& output, Screen& screen, LogFile& log,
               ResponseTimer& timer, SessionCounters& counters, MonitorSettings& monitor)
        : host_(host), output_(output), screen_(screen), log_(log), timer_(timer), counters_(counters),
          monitor_(monitor) {}

    void receiveStep();
    void checkConnection();
    // Once a pass has drawn what it took: tells the switch how much received
    // data is drawn and, while logging, in the log; a line still open holds
    // back the deliveries on it until it is committed. `all` at the end,
    // when the open line has been logged too.
    void acknowledgeTaken(bool all = false);

private:
    void noteOwnLink(const SessionInfo& info);
    void noteDelivery();
    SwitchHost& host_;
    SessionOutput& output_;
    Screen& screen_;
    LogFile& log_;
    ResponseTimer& timer_;
    SessionCounters& counters_;
    MonitorSettings& monitor_;  // told the link's far end and port
    uint8_t receiveBuffer_[kSwitchBufferSize] = {};
    // The mark just after the latest delivery, the commits then, and the
    // mark up to which everything is in committed lines.
    uint32_t candidate_ = 0;
    uint32_t candidateCommits_ = 0;
    uint32_t confirmed_ = 0;
};

}  // namespace molt
