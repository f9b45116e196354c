// The far stations this switch has learned to call with v2.0 (they refused
// or failed v2.2 and then took SABM), by radio port and callsign, kept in a
// small file of the switch's own across restarts. The table is fixed in
// size; when it is full the entry learned longest ago gives way.
//
// The file is one "PORT CALLSIGN" line a station. It is read only when it
// is a regular file of ours, closed to others (mode 0600), reached without
// following a symbolic link, and no larger than a full table; anything
// else is warned about and the table starts empty. It is written whole to
// a new file beside it, then renamed over it.
#pragma once
#include <cstdint>
#include <string>

#include "switch/link/callsign.h"

namespace kvx {

class PeerVersions {
public:
    static constexpr int kMaxPeers = 256;
    static constexpr size_t kMaxFileBytes = kMaxPeers * 16;

    // `path` empty: learned only for this run.
    explicit PeerVersions(std::string path = {}) : path_(std::move(path)) {}

    // Reads the file; a missing one is an empty table.
    void load();
    bool knownV20(uint8_t radioPort, const Callsign& call) const;
    // Remembers it (and writes the file when it was not known).
    void learn(uint8_t radioPort, const Callsign& call);
    int count() const { return count_; }

private:
    struct Entry {
        uint8_t port = 0;
        Callsign call;
        uint64_t learned = 0;  // the order learned, for the one to give way
    };
    int find(uint8_t radioPort, const Callsign& call) const;
    bool parse(const char* text, size_t length);
    void save() const;

    std::string path_;
    Entry entries_[kMaxPeers];
    int count_ = 0;
    uint64_t clock_ = 0;
};

}  // namespace kvx
