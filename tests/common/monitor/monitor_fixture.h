// A monitor wired to a sink that records every byte handed to it and counts
// the calls that brought them, a settable tick counter, and settings with
// monitoring switched on.
#pragma once
#include <string>

#include "common/monitor/monitor.h"
#include "tests/common/monitor/record_builder.h"
#include "common/platform/memory_clock.h"

namespace molt::test {

struct TextSink : CharSink {
    void emitChar(uint8_t c) override {
        text += static_cast<char>(c);
        ++calls;
    }
    void emitChars(const uint8_t* run, size_t count) override {
        text.append(reinterpret_cast<const char*>(run), count);
        ++calls;
    }
    std::string text;
    int calls = 0;
};

struct MonitorFixture {
    MonitorFixture() { settings.monitorOn = 1; }

    // What one record shows, CRs included; empty when it is hidden.
    std::string show(const Record& record) {
        sink.text.clear();
        sink.calls = 0;
        monitor.monitorStep(record.data());
        return sink.text;
    }
    std::string show(const RecordBuilder& builder) { return show(builder.record()); }

    TextSink sink;
    MemoryClock clock;
    MonitorSettings settings;
    Monitor monitor{sink, clock, settings};
};

}  // namespace molt::test
