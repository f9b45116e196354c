// The switch daemon's loop on a thread of its own, as the fan-out
// benchmarks run it: that thread's CPU is read at the two marks the
// benchmark sets around its measured stretch.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "bench/bench_clock.h"

namespace bench {

template <class Daemon>
class MeasuredLoop {
public:
    explicit MeasuredLoop(Daemon& daemon)
        : thread_([this, &daemon] {
              while (!quit_.load() && daemon.pass(20)) {
                  if (markStart_.exchange(false)) cpuAtStart_ = threadCpuNs();
                  if (markEnd_.exchange(false)) cpuAtEnd_ = threadCpuNs();
              }
          }) {}
    ~MeasuredLoop() { stop(); }
    MeasuredLoop(const MeasuredLoop&) = delete;
    MeasuredLoop& operator=(const MeasuredLoop&) = delete;

    void markStart() { markStart_ = true; }
    void markEnd() { markEnd_ = true; }
    void stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The loop's CPU between the marks, once it has stopped.
    double cpuNs() const { return cpuAtEnd_ > cpuAtStart_ ? static_cast<double>(cpuAtEnd_ - cpuAtStart_) : 0.0; }

private:
    std::atomic<bool> quit_{false}, markStart_{false}, markEnd_{false};
    std::atomic<uint64_t> cpuAtStart_{0}, cpuAtEnd_{0};
    std::thread thread_;  // last: it starts once the marks are made
};

}  // namespace bench
