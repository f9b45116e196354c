// What a simulated far station has to send on its link and has not sent
// yet: its replies in order, each with the tick it is due and whether the
// station ends the link after it, in fixed storage. The station answers a
// line only while there is room here for the longest reply, and sends a
// frame only while the host port can take it, so that a terminal that
// falls behind holds the station back instead of losing its text.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "switch/host/byte_queue.h"
#include "switch/radios/sim/sim_stations.h"

namespace kvx {

class ReplyQueue {
public:
    static constexpr size_t kTextCapacity = 4 * StationReply::kCapacity;
    static constexpr int kMaxReplies = 64;

    bool hasRoom() const {
        return count_ < kMaxReplies && kTextCapacity - text_.size() >= StationReply::kCapacity;
    }
    bool empty() const { return count_ == 0; }
    uint64_t nextDue() const { return heads_[first_].due; }

    // False, and nothing kept, without room.
    bool add(const StationReply& reply, uint64_t due) {
        if (!hasRoom() || reply.length == 0) return false;
        text_.push(reinterpret_cast<const uint8_t*>(reply.text), reply.length);
        heads_[(first_ + count_) % kMaxReplies] = Head{due, reply.length, reply.hangUp};
        ++count_;
        return true;
    }
    // Takes up to `max` bytes of the first reply; `ended` when that was its
    // last, and `hangUp` when the station then ends the link.
    size_t take(uint8_t* out, size_t max, bool& ended, bool& hangUp) {
        Head& head = heads_[first_];
        const size_t n = text_.pop(out, std::min(max, head.left));
        head.left -= n;
        ended = head.left == 0;
        hangUp = ended && head.hangUp;
        if (ended) {
            first_ = (first_ + 1) % kMaxReplies;
            --count_;
        }
        return n;
    }
    // The first reply's next frame: this long at most.
    size_t nextLength(size_t max) const { return std::min(max, heads_[first_].left); }
    void clear() {
        text_.clear();
        first_ = count_ = 0;
    }

private:
    struct Head {
        uint64_t due = 0;
        size_t left = 0;
        bool hangUp = false;
    };
    ByteQueue<kTextCapacity> text_;
    Head heads_[kMaxReplies];
    int first_ = 0, count_ = 0;
};

}  // namespace kvx
