// The simulator's requests and its one timeline.
#include "kvxswitch/sim/sim_switch.h"

#include <algorithm>
#include <limits>

#include "kvxswitch/sim/background_traffic.h"

namespace kvx {
namespace {

// After a pause (a suspended machine, a stopped terminal), traffic older
// than this is not made up at all.
constexpr uint64_t kMaxTrafficCatchUpMs = 20000;

}  // namespace

// Without a traffic source from the caller, made-up traffic starting at the present clock reading
// is used. The sessions keep a reference to world_, so it has to outlive them.
SimSwitch::SimSwitch(uint8_t interrupt, const Callsign& station, const SimSettings& settings, SwitchEnvironment env,
                     std::unique_ptr<TrafficSource> traffic)
    : interrupt_(interrupt), clock_(env.clock), ticks_(env.ticks), world_(settings, station), traffic_(std::move(traffic)) {
    const uint64_t start = clock_.milliseconds();
    // Must come before openCapture, which works out the capture's midnight from this tick.
    world_.tick = ticks_.now();
    if (!traffic_)
        traffic_ = std::make_unique<BackgroundTraffic>(settings.seed, settings.monitorRate, start, settings.board,
                                                       settings.echo);
    for (int i = 0; i < kHostPorts; ++i) sessions_[i] = std::make_unique<SimSession>(world_, static_cast<uint8_t>(i + 1));
    if (!settings.capture.path.empty()) openCapture(settings.capture);
}

// Finds the wall clock time at which tick 0 falls, so that a tick count can be turned into a date
// and time for the capture.
void SimSwitch::openCapture(const CaptureSettings& settings) {
    constexpr int64_t kDay = 86400000000;
    const int64_t wall = wallClockMicroseconds();
    int64_t midnight = localMidnightMicroseconds(wall);
    // The count started from the daily reading, which may still be on the
    // day before the wall clock's midnight, or already on the day after.
    const int64_t ahead =
        static_cast<int64_t>(SimClock::microsecondsFromTicks(world_.tick % molt::kTicksPerDay)) - (wall - midnight);
    // A gap of more than half a day means that the two clocks stand on different sides of
    // midnight. With the ticks at 23:59:59 and the wall clock at 00:00:01, the ticks seem almost a
    // day ahead, so their midnight is the day before.
    if (ahead > kDay / 2) midnight -= kDay;
    if (ahead < -kDay / 2) midnight += kDay;
    // The tick count may already span several days; taking those off leads back to the midnight it
    // started from.
    world_.captureMidnight = midnight - static_cast<int64_t>(world_.tick / molt::kTicksPerDay) * kDay;
    world_.capture = std::make_unique<CaptureFile>(settings, kSimRadioPortCount);
}

// Host ports count from 1. Any other number gives null, which the requests answer with an empty
// result.
SimSession* SimSwitch::session(uint8_t port) {
    if (port < 1 || port > kHostPorts) return nullptr;
    return sessions_[port - 1].get();
}

// Brings the simulation up to the present by running traffic and session events in order of their
// due times. Requests that depend on time call it first, so they see all that has happened by
// then. The earliest event is sought anew each turn because running one can schedule another that
// is also due already.
uint64_t SimSwitch::advance() {
    const uint64_t now = clock_.milliseconds();
    world_.tick = ticks_.now();
    // The test keeps the unsigned subtraction from wrapping while the clock is still below 20 s.
    // At 50000 ms, traffic before 30000 is skipped; session events are not.
    if (now > kMaxTrafficCatchUpMs) traffic_->skipTo(now - kMaxTrafficCatchUpMs);
    TrafficFrame frame;
    for (;;) {
        uint64_t due = traffic_->nextDue();
        SimSession* next = nullptr;
        for (auto& s : sessions_)
            if (s->nextDue() < due) {
                // The strict comparison settles ties: traffic goes before a session, and a lower
                // host port before a higher one.
                due = s->nextDue();
                next = s.get();
            }
        if (due > now) break;
        if (next != nullptr) {
            next->runNext();
        } else {
            traffic_->produce(frame);
            // An empty frame puts nothing on the channel. The others are heard at the time they
            // were due, not at the time of this call.
            if (frame.length != 0) world_.heard(frame.port, frame.bytes, frame.length, due);
        }
    }
    return now;
}

bool SimSwitch::readSignature(uint8_t vector, molt::SignatureOut out) {
    if (vector != interrupt_) return false;  // nothing resident at any other interrupt
    const uint8_t signature[molt::kSignatureLength] = {'Z', 'E', 'L', 'K', 'A'};
    std::copy(signature, signature + molt::kSignatureLength, out.begin());
    return true;
}

uint8_t SimSwitch::setPortFlags(uint8_t port, uint16_t dx, uint16_t cx) {
    const uint64_t now = advance();
    if (SimSession* s = session(port)) s->setPortFlags(dx, cx, now);
    return 0;
}

void SimSwitch::sendData(uint8_t port, const uint8_t* data, uint16_t count) {
    const uint64_t now = advance();
    if (SimSession* s = session(port)) s->sendData(data, count, now);
}

uint16_t SimSwitch::receiveData(uint8_t port, uint8_t* buffer, uint16_t capacity) {
    const uint64_t now = advance();
    SimSession* s = session(port);
    if (s == nullptr) return 0;
    // A capture report goes out ahead of the session's own data, which then waits for the next
    // call.
    if (const uint16_t n = takeCaptureReport(world_.capture.get(), s->hostView(), buffer, capacity)) return n;
    return s->receiveData(buffer, capacity, now);
}

molt::SwitchState SimSwitch::getState(uint8_t port) {
    advance();
    SimSession* s = session(port);
    return s != nullptr ? s->getState() : molt::SwitchState{};
}

// Does not advance the simulation: a state change coming due here would be cleared before GetState
// had reported it.
void SimSwitch::ackState(uint8_t port) {
    if (SimSession* s = session(port)) s->ackState();
}

void SimSwitch::sessionRequest(uint8_t port, uint16_t code) {
    const uint64_t now = advance();
    if (SimSession* s = session(port)) s->sessionRequest(code, now);
}

molt::SessionInfo SimSwitch::getSessionInfo(uint8_t port, molt::SessionCallsignOut callsign) {
    advance();
    SimSession* s = session(port);
    return s != nullptr ? s->getSessionInfo(callsign) : molt::SessionInfo{};
}

uint16_t SimSwitch::fetchMonitorFrame(uint8_t port, molt::MonitorRecordOut buffer) {
    advance();
    SimSession* s = session(port);
    return s != nullptr ? s->fetchMonitorFrame(buffer) : 0;
}

molt::SwitchLosses SimSwitch::takeLosses(uint8_t port) {
    SimSession* s = session(port);
    return s != nullptr ? s->takeLosses() : molt::SwitchLosses{};
}

void SimSwitch::f4Request(uint8_t port, uint16_t dx) {
    if (SimSession* s = session(port)) s->f4Request(dx);
}

// Looks at the same two sources that receiveData draws on, the capture report and the session,
// over all host ports.
bool SimSwitch::deliveryPending() {
    advance();
    for (const auto& s : sessions_)
        if (s->deliveryPending() || captureReportDue(world_.capture.get(), s->hostView())) return true;
    return false;
}

int SimSwitch::radioPortCounts(molt::RadioPortCount* out, int max) {
    advance();
    int n = 0;
    for (; n < SimWorld::kChannelPorts && n < max; ++n) {
        out[n].port = static_cast<uint8_t>(n + 1);
        out[n].heard = world_.heardOn[n];
        out[n].sent = world_.sentOn[n];
    }
    return n;
}

// Gives the wait until the next event, or -1 when none is scheduled. What is already due runs
// first, and a wait too long for an int is cut to the largest int.
int SimSwitch::millisecondsToNextEvent() {
    const uint64_t now = advance();
    uint64_t due = traffic_->nextDue();
    for (const auto& s : sessions_) due = std::min(due, s->nextDue());
    if (due == kNever) return -1;
    const uint64_t ms = due > now ? due - now : 0;
    return static_cast<int>(std::min<uint64_t>(ms, std::numeric_limits<int>::max()));
}

}  // namespace kvx
