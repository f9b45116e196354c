// The switch's fair queue of frames for one radio port.
#include "switch/station/transmit_queue.h"

#include <algorithm>
#include <cstring>

namespace kvx {

TransmitQueue::TransmitQueue() {
    addSenders(1, kLinkFrames);
    addSenders(1, kHostFrames);
}

// The frames are made again, larger, with what was in them: only at
// start-up, before anything is queued.
int TransmitQueue::addSenders(int count, int frames) {
    if (count < 0 || frames < 1 || senderCount_ + count > kMaxSenders) return -1;
    const int first = senderCount_;
    const int more = count * frames;
    auto grown = std::make_unique<Frame[]>(static_cast<size_t>(frameCount_ + more));
    for (int i = 0; i < frameCount_; ++i) grown[static_cast<size_t>(i)] = frames_[static_cast<size_t>(i)];
    for (int i = 0; i < count; ++i) {
        Share& s = shares_[senderCount_++];
        s = Share{};
        s.first = frameCount_ + i * frames;
        s.capacity = frames;
    }
    frames_ = std::move(grown);
    frameCount_ += more;
    return first;
}

bool TransmitQueue::push(int sender, const uint8_t* frame, size_t length) {
    if (sender < 0 || sender >= senderCount_) return false;
    Share& s = shares_[sender];
    if (s.count >= s.capacity || length == 0 || length > ax25::kMaxLinkFrame) {
        ++s.refused;
        ++refusedTotal_;
        return false;
    }
    Frame& f = frames_[static_cast<size_t>(s.first + (s.head + s.count) % s.capacity)];
    f.length = static_cast<uint16_t>(length);
    std::memcpy(f.bytes, frame, length);
    ++s.count;
    ++total_;
    return true;
}

int TransmitQueue::pick() const {
    if (total_ == 0) return -1;
    if (shares_[kLinks].count > 0) return kLinks;
    for (int step = 1; step <= senderCount_; ++step) {
        const int sender = (turn_ + step) % senderCount_;
        if (sender != kLinks && shares_[sender].count > 0) return sender;
    }
    return -1;
}

const uint8_t* TransmitQueue::next(size_t& length) {
    const int sender = pick();
    if (sender < 0) return nullptr;
    const Share& s = shares_[sender];
    const Frame& f = frames_[static_cast<size_t>(s.first + s.head)];
    length = f.length;
    return f.bytes;
}

void TransmitQueue::pop() {
    const int sender = pick();
    if (sender < 0) return;
    Share& s = shares_[sender];
    s.head = (s.head + 1) % s.capacity;
    --s.count;
    --total_;
    if (sender != kLinks) turn_ = sender;
}

uint64_t TransmitQueue::clear() {
    const uint64_t dropped = static_cast<uint64_t>(total_);
    for (int i = 0; i < senderCount_; ++i) shares_[i].head = shares_[i].count = 0;
    total_ = 0;
    return dropped;
}

int TransmitQueue::queued(int sender) const { return sender >= 0 && sender < senderCount_ ? shares_[sender].count : 0; }

int TransmitQueue::capacity(int sender) const {
    return sender >= 0 && sender < senderCount_ ? shares_[sender].capacity : 0;
}

uint64_t TransmitQueue::refused(int sender) const {
    return sender >= 0 && sender < senderCount_ ? shares_[sender].refused : 0;
}

}  // namespace kvx
