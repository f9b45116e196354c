// The measuring switch's requests.
#include "bench/bench_switch.h"

#include <unistd.h>

#include <cstring>

#include "bench/bench_frames.h"
#include "common/platform/tick_counter.h"
#include "common/host/switch_host.h"

namespace molt::bench {
namespace {

constexpr uint8_t kPort = 1;

// A UI frame whose text begins with the mark.
size_t markedFrame(uint32_t serial, uint8_t (&frame)[kMaxBenchFrame]) {
    char mark[kMarkLength + 1];
    markText(serial, mark);
    return makeMarkedFrame(serial, mark, frame);
}

}  // namespace

void markText(uint32_t serial, char (&out)[kMarkLength + 1]) {
    // Each letter moves on by three from one record to the next (by four
    // where a digit of the serial carries), so every cell of the mark differs
    // from the mark before it and the terminal has to write the whole mark.
    // The second half adds the serial's base-26 digits, so no two of the
    // first 26^5 records share a mark and a search cannot take one record's
    // mark for another's.
    constexpr uint32_t kLetters = 26;
    constexpr int kDigitsFrom = kMarkLength / 2;
    uint32_t digits = serial;
    for (int j = 0; j < kMarkLength; ++j) {
        uint32_t letter = serial * 3 + static_cast<uint32_t>(j);
        if (j >= kDigitsFrom) {
            letter += digits % kLetters;
            digits /= kLetters;
        }
        out[j] = static_cast<char>('a' + letter % kLetters);
    }
    out[kMarkLength] = '\0';
}

int64_t markSerial(const char* text) {
    constexpr int kLetters = 26;
    constexpr int kDigitsFrom = kMarkLength / 2;
    constexpr int kInverseOfThree = 9;  // 3 * 9 = 27, 1 more than 26
    int letters[kMarkLength];
    for (int j = 0; j < kMarkLength; ++j) {
        if (text[j] < 'a' || text[j] > 'z') return -1;
        letters[j] = text[j] - 'a';
    }
    // The first letter is three times the serial (modulo 26); the letters
    // of the second half add its base-26 digits to what they would be.
    const int low = letters[0] * kInverseOfThree % kLetters;
    int64_t serial = 0;
    int64_t place = 1;
    for (int j = kDigitsFrom; j < kMarkLength; ++j) {
        const int digit = ((letters[j] - 3 * low - j) % kLetters + 2 * kLetters) % kLetters;
        serial += digit * place;
        place *= kLetters;
    }
    char mark[kMarkLength + 1];
    markText(static_cast<uint32_t>(serial), mark);
    return std::memcmp(mark, text, kMarkLength) == 0 ? serial : -1;
}

bool BenchSwitch::readSignature(uint8_t, SignatureOut out) {
    std::memcpy(out.data(), kSwitchSignature, out.size());
    return true;
}

uint16_t BenchSwitch::receiveData(uint8_t, uint8_t* buffer, uint16_t capacity) {
    if (!options_.textFlood || textDone()) return 0;
    uint16_t count = kSwitchBufferSize < capacity ? kSwitchBufferSize : capacity;
    if (options_.textLimit != 0 && options_.textLimit - textDelivered < count)
        count = static_cast<uint16_t>(options_.textLimit - textDelivered);
    text_.fill(buffer, count);
    textDelivered += count;
    return count;
}

bool BenchSwitch::recordWaiting() {
    if (recordsOwed_ > 0 || options_.recordFd < 0) return recordsOwed_ > 0;
    // All the bytes there in one read, so that the records they stand for
    // cost the terminal no system call of the switch's each: the loop
    // fetches once a pass, and a pass that finds none owed mostly follows a
    // wait that saw the descriptor readable.
    uint8_t bytes[kRecordBytesAtOnce];
    const ssize_t n = read(options_.recordFd, bytes, sizeof bytes);
    if (n > 0) recordsOwed_ += static_cast<uint64_t>(n);
    return recordsOwed_ > 0;
}

uint16_t BenchSwitch::fetchMonitorFrame(uint8_t, MonitorRecordOut buffer) {
    uint8_t record[kMonitorFetchSize];
    if (options_.monitorFlood) {
        const FrameKind kind = mixedKind(serial_);
        makeRecord(kind, serial_, kPort, static_cast<uint16_t>(serial_ % kTicksPerHour), record);
    } else if (recordWaiting()) {
        --recordsOwed_;
        uint8_t frame[kMaxBenchFrame];
        const size_t length = markedFrame(serial_, frame);
        fillMonitorRecord(record, kPort, frame, length, static_cast<uint16_t>(serial_ % kTicksPerHour));
    } else {
        return 0;
    }
    ++serial_;
    ++recordsDelivered;
    std::memcpy(buffer.data(), record, buffer.size());
    return readLittle16(record + record::kLength);
}

bool BenchSwitch::deliveryPending() {
    // A text flood keeps the loop awake to its end, so that the driver can
    // stop at once instead of sleeping to the next second first.
    if (options_.textFlood) return true;
    if (options_.monitorFlood) return true;
    // Bytes not yet read end the wait through descriptors().
    return recordsOwed_ > 0;
}

int BenchSwitch::descriptors(int* fds, int max) {
    if (options_.recordFd < 0 || max < 1) return 0;
    fds[0] = options_.recordFd;
    return 1;
}

}  // namespace molt::bench
