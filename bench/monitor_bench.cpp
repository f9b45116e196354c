// Frames a second through monitorStep into the session window, with logging
// on, for each kind of frame; and bytes a second of received text through
// receiveStep. The session output runs over a video that discards (the
// decoder's own cost) and over the Linux cell model (what the terminal pays
// before the painter); the log goes to a file that swallows every write.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_frames.h"
#include "bench/bench_platform.h"
#include "bench/bench_switch.h"
#include "common/monitor/monitor.h"
#include "common/platform/linux_monotonic_clock.h"
#include "common/platform/linux_tick_counter.h"
#include "terminal/screen/log_file.h"
#include "terminal/screen/screen.h"
#include "terminal/screen/session_output.h"
#include "terminal/session/connection.h"
#include "terminal/session/response_timer.h"

namespace molt::bench {
namespace {

constexpr int kRecordVariants = 64;  // records cycled through, so the text keeps changing

// The session window and its log, as the program wires them.
template <typename VideoType>
struct SessionRig {
    SessionRig() {
        log.setName("MOLTLOG.001");
        log.openLogFile(image.header + cell::kDateTime);
        image.toggleLogging();
        settings.monitorOn = 1;
    }
    VideoType video;
    DiscardDos dos;
    ScreenImage image;
    Scrollback scrollback;
    DisplayFlags flags;
    LogFile log{dos};
    Screen screen{video, dos, image, scrollback, flags};
    SessionOutput output{screen, scrollback, log};
    MonitorSettings settings;
};

template <typename VideoType, typename Ticks>
void monitorStepFrames(benchmark::State& state, FrameKind kind) {
    auto rig = std::make_unique<SessionRig<VideoType>>();
    Ticks ticks;
    Monitor monitor(rig->output, ticks, rig->settings);
    auto records = std::make_unique<uint8_t[][kMonitorFetchSize]>(kRecordVariants);
    for (int i = 0; i < kRecordVariants; ++i)
        makeRecord(kind, static_cast<uint32_t>(i), 1, static_cast<uint16_t>(i * 1000), records[static_cast<size_t>(i)]);
    uint32_t i = 0;
    for (auto _ : state) {
        monitor.monitorStep(records[i++ % kRecordVariants]);
        rig->video.present();
    }
    benchmark::DoNotOptimize(rig->dos.bytesWritten);
    state.SetItemsProcessed(state.iterations());
    state.counters["log_bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(rig->dos.bytesWritten) / static_cast<double>(state.iterations()));
}

template <typename VideoType>
void receiveText(benchmark::State& state) {
    auto rig = std::make_unique<SessionRig<VideoType>>();
    LinuxMonotonicClock clock;
    BenchSwitchOptions options;
    options.textFlood = true;
    BenchSwitch resident(options);
    SwitchHost host(resident);
    host.setPort(1);
    ResponseTimer timer(clock, rig->screen);
    SessionCounters counters;
    Connection connection(host, rig->output, rig->screen, rig->log, timer, counters, rig->settings);
    for (auto _ : state) {
        connection.receiveStep();
        rig->video.present();
    }
    state.SetBytesProcessed(static_cast<int64_t>(resident.textDelivered));
}

void registerAll() {
    for (int k = 0; k < kFrameKinds; ++k) {
        const FrameKind kind = static_cast<FrameKind>(k);
        const std::string name = frameKindName(kind);
        benchmark::RegisterBenchmark(("monitorStep/" + name + "/null_video").c_str(),
                                     monitorStepFrames<NullVideo, LinuxTickCounter>, kind);
        benchmark::RegisterBenchmark(("monitorStep/" + name + "/cell_screen").c_str(),
                                     monitorStepFrames<CellVideo, LinuxTickCounter>, kind);
    }
    benchmark::RegisterBenchmark("receiveStep/350_bytes/null_video", receiveText<NullVideo>);
    benchmark::RegisterBenchmark("receiveStep/350_bytes/cell_screen", receiveText<CellVideo>);
}

}  // namespace
}  // namespace molt::bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    molt::bench::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
