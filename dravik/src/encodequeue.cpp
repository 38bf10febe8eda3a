#include "encodequeue.h"

#include <utility>

namespace dravik {

void EncodeQueue::Start(EncodeFn encode) {
    std::lock_guard<std::mutex> state(stateLock_);
    if (worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = false;
        encode_ = std::move(encode);
    }
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (...) {
        // No worker after all: pushes are dropped again and the caller
        // hears why.
        std::lock_guard<std::mutex> lock(lock_);
        quit_ = true;
        encode_ = nullptr;
        throw;
    }
}

void EncodeQueue::Finish() { Stop(true); }

void EncodeQueue::Abandon() { Stop(false); }

void EncodeQueue::Stop(bool drain) {
    std::lock_guard<std::mutex> state(stateLock_);
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (!drain) {
            Discard(true, lock);
            Discard(false, lock);
        }
        quit_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::mutex> lock(lock_);
    // Without a worker nothing will take what a late Push left behind.
    Discard(true, lock);
    Discard(false, lock);
    encode_ = nullptr;
    changed_.notify_all();
}

void EncodeQueue::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return !jobs_.empty() || quit_; });
        if (jobs_.empty()) return;
        EncodeJob job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            encode_(job);
        } catch (...) {
            // The encode function reports its own failures; one that
            // escapes it loses this job, never the count or the thread.
        }
        lock.lock();
        Count &count = CountOf(job.video);
        --count.jobs;
        count.bytes -= job.Bytes();
        Recycle(job);
        changed_.notify_all();
    }
}

bool EncodeQueue::WaitForRoom(bool video, std::size_t bytes, const GiveUpFn &giveUp) {
    std::unique_lock<std::mutex> lock(lock_);
    const std::size_t most = video ? limits_.pictures : limits_.blocks;
    bool gaveUp = false;
    changed_.wait(lock, [&] {
        if (giveUp()) return gaveUp = true;
        const Count &mine = CountOf(video);
        if (mine.jobs == 0) return true;
        return mine.jobs < most && videoCount_.bytes + audioCount_.bytes + bytes <= limits_.bytes;
    });
    return !gaveUp;
}

std::vector<std::uint8_t> EncodeQueue::TakeBuffer(bool video) {
    std::lock_guard<std::mutex> lock(lock_);
    auto &spare = video ? spareVideo_ : spareAudio_;
    if (spare.empty()) return {};
    std::vector<std::uint8_t> buffer = std::move(spare.back());
    spare.pop_back();
    spareBytes_ -= buffer.capacity();
    return buffer;
}

void EncodeQueue::Push(EncodeJob job) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (quit_) {
            Recycle(job);
            return;
        }
        const bool video = job.video;
        const std::size_t bytes = job.Bytes();
        // Counted once queued: a failed push leaves the job with the caller.
        jobs_.push_back(std::move(job));
        Count &count = CountOf(video);
        ++count.jobs;
        count.bytes += bytes;
    }
    changed_.notify_all();
}

void EncodeQueue::Discard(bool video) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        Discard(video, lock);
    }
    changed_.notify_all();
}

void EncodeQueue::Discard(bool video, const std::lock_guard<std::mutex> &) {
    Count &count = CountOf(video);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->video != video) {
            ++it;
            continue;
        }
        --count.jobs;
        count.bytes -= it->Bytes();
        Recycle(*it);
        it = jobs_.erase(it);
    }
}

bool EncodeQueue::WaitDrained(bool video, const GiveUpFn &giveUp) {
    std::unique_lock<std::mutex> lock(lock_);
    bool gaveUp = false;
    changed_.wait(lock, [&] {
        if (CountOf(video).jobs == 0) return true;
        return gaveUp = giveUp();
    });
    return !gaveUp;
}

void EncodeQueue::Wake() {
    // Taking the lock orders the caller's change before any waiter's next
    // look at its predicate, so no wake-up is lost.
    { std::lock_guard<std::mutex> lock(lock_); }
    changed_.notify_all();
}

std::size_t EncodeQueue::Pending(bool video) const {
    std::lock_guard<std::mutex> lock(lock_);
    return (video ? videoCount_ : audioCount_).jobs;
}

void EncodeQueue::Recycle(EncodeJob &job) {
    job.held.reset();
    job.heldBytes = 0;
    auto &spare = job.video ? spareVideo_ : spareAudio_;
    const std::size_t most = job.video ? limits_.pictures : limits_.blocks;
    // Spares are kept within the queue's own bounds, so memory stays at
    // most twice what the queue may hold.
    if (spare.size() >= most || spareBytes_ + job.data.capacity() > limits_.bytes) return;
    job.data.clear();
    try {
        spare.push_back(std::move(job.data));
    } catch (...) {
        return;   // no room for the spare: the buffer goes with the job
    }
    spareBytes_ += spare.back().capacity();
}

}  // namespace dravik
