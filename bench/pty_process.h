// A program run on a pseudo-terminal of its own, 80 by 25 unless told, with the reading
// side here: what it writes can be discarded, counted or searched, keys can
// be typed at it, and its CPU time and memory read from /proc while it runs.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace molt::bench {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to);

class PtyProcess {
public:
    // Starts `argv` in `folder` with TERM and a UTF-8 locale, in a window of
    // `rows` and `columns`. `passFd`, when not -1, is handed to the program
    // as descriptor 3.
    PtyProcess(const std::vector<std::string>& argv, const std::string& folder, int passFd = -1, int rows = 25,
               int columns = 80);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    Clock::time_point startedAt() const { return startedAt_; }

    void type(const std::string& bytes);
    // Reads what is there, waiting at most `ms` for the first of it; false
    // once the program's side has closed.
    bool readSome(int ms);
    // The same, waiting at most until `deadline`, to the nanosecond.
    bool readSomeUntil(Clock::time_point deadline);
    // Reads until `text` appears at or after `from` in the output kept;
    // false on timeout or when the program ends first.
    bool readUntil(const std::string& text, size_t from, int ms);
    // Reads, and keeps reading, for `ms`.
    void drain(int ms);
    // Reads everything until the program has ended; its exit status.
    int finish(int ms);

    // Output is kept for searching unless `keep` is false; counted always.
    void keepOutput(bool keep) { keep_ = keep; }
    const std::string& output() const { return output_; }
    void forgetOutput() { output_.clear(); }
    uint64_t bytesRead() const { return bytesRead_; }

    // From /proc while the program runs: user plus system CPU time in clock
    // ticks, CPU time in nanoseconds (schedstat), and a field of "status" in kB.
    long cpuTicks() const;
    uint64_t cpuNanoseconds() const;
    long statusKb(const char* field) const;

private:
    bool readAvailable();

    pid_t pid_ = -1;
    int master_ = -1;
    bool closed_ = false;
    bool exited_ = false;
    int status_ = -1;
    bool keep_ = true;
    std::string output_;
    uint64_t bytesRead_ = 0;
    Clock::time_point startedAt_;
};

}  // namespace molt::bench
