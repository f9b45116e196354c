// The switch's own queue of frames for one radio port, between the senders
// and the port's bound on air time: the links' frames first, in the order
// sent, then the other senders' (each AGW client, each KISS-server client,
// the host ports) in turn, a frame each. Each sender has a share of its own,
// made at start-up; a frame beyond it is refused, so that the sender can
// say so, and no sender's flood takes another's room or turn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "switch/link/link_frame.h"

namespace kvx {

class TransmitQueue {
public:
    static constexpr int kLinks = 0;        // the link layer's frames, and the station's own answers
    static constexpr int kHostPorts = 1;    // the host ports' unproto frames
    static constexpr int kLinkFrames = 32;  // of the links, waiting at once
    static constexpr int kHostFrames = 8;
    static constexpr int kMaxSenders = 160;

    TransmitQueue();

    // Shares for `count` more senders of `frames` frames each; the first of
    // their numbers, or -1 when kMaxSenders would be passed. At start-up only.
    int addSenders(int count, int frames);
    int senders() const { return senderCount_; }

    // Queues a copy; false (nothing queued) when the sender's share is full
    // or the frame is longer than any link frame.
    bool push(int sender, const uint8_t* frame, size_t length);
    // The frame to hand on next, or null when none waits; pop() takes it.
    const uint8_t* next(size_t& length);
    void pop();
    // Drops everything, as when the port is lost; how many frames that was.
    uint64_t clear();

    bool empty() const { return total_ == 0; }
    bool linksWaiting() const { return shares_[kLinks].count > 0; }
    int queued(int sender) const;
    int capacity(int sender) const;
    // Frames refused since the start, for the sender and in all.
    uint64_t refused(int sender) const;
    uint64_t refusedTotal() const { return refusedTotal_; }

private:
    struct Frame {
        uint16_t length = 0;
        uint8_t bytes[ax25::kMaxLinkFrame] = {};
    };
    struct Share {
        int first = 0;     // its frames' place in frames_
        int capacity = 0;
        int head = 0;
        int count = 0;
        uint64_t refused = 0;
    };

    int pick() const;  // the sender whose frame goes next, -1 for none

    Share shares_[kMaxSenders];
    int senderCount_ = 0;
    int frameCount_ = 0;
    std::unique_ptr<Frame[]> frames_;
    int turn_ = kLinks;  // the sender last served by turns
    int total_ = 0;
    uint64_t refusedTotal_ = 0;
};

}  // namespace kvx
