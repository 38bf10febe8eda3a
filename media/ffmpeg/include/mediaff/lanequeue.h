// A set of bounded FIFO lanes behind one mutex and one condition variable:
// the splitter's reading thread pushes each stream's packets into that
// stream's lane, and one streaming thread per output pin pops its lane.
//
// Bounds: a push into a full lane waits, unless some other open lane is
// empty. A consumer downstream may hold one stream back until another one
// catches up (the encoder does that between its inputs); if the reader then
// waited on the full lane the starving lane would never be fed and the
// graph would deadlock. Letting a full lane grow while a sibling starves
// breaks that cycle; a hard limit still caps memory on pathological
// interleaving: `hardFactor` times the bound, or, when the queue weighs its
// items, `hardBytes` per lane. A count is a poor measure of how far a
// stream may run ahead: sound that starts many seconds before the picture
// is hundreds of small packets that must all pass before the first
// picture is read.
//
// A producer held by a full lane goes on once the lane has drained to half,
// so that it wakes once per half a lane rather than once per item; each
// side is woken only when the other has something for it.
//
// Ending: the producer ends a lane with EndLane (consumers drain what is
// queued, then see end); a consumer ends it to refuse further pushes. Close
// ends everything both ways at once (blocked pushes and pops return at
// once); Reopen empties the lanes and makes the queue usable again after a
// seek.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace mediaff {

template <class T>
class LaneQueue {
public:
    enum class PushResult { Ok, Closed, LaneEnded };
    enum class PopResult { Item, Ended, Closed };

    // Memory an item holds, for the byte limit.
    using Weigh = std::size_t (*)(const T &);

    LaneQueue(std::size_t lanes, std::size_t bound, std::size_t hardFactor = 16, Weigh weigh = nullptr,
              std::size_t hardBytes = 0)
        : lanes_(lanes), bound_(bound ? bound : 1), low_(bound_ / 2), hard_(bound_ * (hardFactor ? hardFactor : 1)),
          weigh_(weigh), hardBytes_(hardBytes) {}

    std::size_t LaneCount() const { return lanes_.size(); }

    // Blocks while the lane is full (see above). The item is dropped when the
    // queue is closed or the lane was ended or dropped by its consumer.
    PushResult Push(std::size_t lane, T item) {
        std::unique_lock lock(mu_);
        Lane &l = lanes_.at(lane);
        auto free = [&] { return closed_ || l.ended || (BelowHardLimit(l) && SiblingStarving(lane)); };
        if (l.items.size() >= bound_ && !free()) {
            ++l.pushers;
            room_.wait(lock, [&] { return free() || l.items.size() <= low_; });
            --l.pushers;
        }
        if (closed_) return PushResult::Closed;
        if (l.ended) return PushResult::LaneEnded;
        if (weigh_) l.bytes += weigh_(item);
        l.items.push_back(std::move(item));
        if (l.waiting) l.filled.notify_all();
        return PushResult::Ok;
    }

    // Blocks until an item, the end of the lane or the close.
    PopResult Pop(std::size_t lane, T *out) {
        std::unique_lock lock(mu_);
        Lane &l = lanes_.at(lane);
        if (!closed_ && l.items.empty() && !l.ended) {
            l.waiting = true;
            // A producer held by a full sibling may go on past its bound.
            if (AnyPusherWaiting()) room_.notify_all();
            l.filled.wait(lock, [&] { return closed_ || !l.items.empty() || l.ended; });
            l.waiting = false;
        }
        if (closed_) return PopResult::Closed;
        if (l.items.empty()) return PopResult::Ended;
        *out = std::move(l.items.front());
        l.items.pop_front();
        if (weigh_) l.bytes -= std::min(l.bytes, weigh_(*out));
        if (l.pushers && l.items.size() <= low_) room_.notify_all();
        return PopResult::Item;
    }

    // Producer: no more items for this lane; what is queued still comes out.
    // Consumer: drops the lane (its pushes are refused from now on).
    void EndLane(std::size_t lane) {
        std::lock_guard lock(mu_);
        lanes_.at(lane).ended = true;
        WakeAll();
    }

    bool LaneEnded(std::size_t lane) const {
        std::lock_guard lock(mu_);
        return lanes_.at(lane).ended;
    }

    // True once every lane was ended.
    bool AllEnded() const {
        std::lock_guard lock(mu_);
        for (const Lane &l : lanes_)
            if (!l.ended) return false;
        return true;
    }

    void Close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        WakeAll();
    }

    bool Closed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }

    // Empties every lane and opens the queue again (after a seek).
    void Reopen() {
        std::lock_guard lock(mu_);
        for (Lane &l : lanes_) {
            l.items.clear();
            l.bytes = 0;
            l.ended = false;
        }
        closed_ = false;
        WakeAll();
    }

    // Producers held by a full lane.
    std::size_t HeldProducers() const {
        std::lock_guard lock(mu_);
        std::size_t n = 0;
        for (const Lane &l : lanes_) n += l.pushers;
        return n;
    }

    std::size_t Size(std::size_t lane) const {
        std::lock_guard lock(mu_);
        return lanes_.at(lane).items.size();
    }

private:
    struct Lane {
        std::deque<T> items;
        std::size_t bytes = 0;  // by weigh_
        bool ended = false;
        bool waiting = false;     // its consumer is blocked in Pop
        std::size_t pushers = 0;  // producers blocked on it being full
        std::condition_variable filled;  // its consumer waits on it
    };

    bool AnyPusherWaiting() const {
        for (const Lane &l : lanes_)
            if (l.pushers) return true;
        return false;
    }

    void WakeAll() {
        room_.notify_all();
        for (Lane &l : lanes_) l.filled.notify_all();
    }

    bool BelowHardLimit(const Lane &l) const { return weigh_ && hardBytes_ ? l.bytes < hardBytes_ : l.items.size() < hard_; }

    bool SiblingStarving(std::size_t lane) const {
        for (std::size_t i = 0; i < lanes_.size(); ++i)
            if (i != lane && !lanes_[i].ended && lanes_[i].items.empty() && lanes_[i].waiting) return true;
        return false;
    }

    mutable std::mutex mu_;
    std::condition_variable room_;  // producers wait on it
    std::vector<Lane> lanes_;
    std::size_t bound_;
    std::size_t low_;
    std::size_t hard_;
    Weigh weigh_;
    std::size_t hardBytes_;
    bool closed_ = false;
};

}  // namespace mediaff
