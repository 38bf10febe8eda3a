// The short queue between the filter's two streaming threads and its
// encoding thread.
//
// Each input pin copies a picture or a block of sound into a job (or takes
// a reference to a picture its producer lets go of) and pushes it; one worker thread takes the jobs in the order they were pushed and
// hands each to the filter's encode function, so the decoders upstream go
// on with the next picture while this one is scaled and encoded. The order
// of the jobs is the order in which the pins passed their turn, so the
// encoder sees the two streams exactly as interleaved as when it encoded on
// the streaming threads.
//
// The queue is bounded by pictures, by sound blocks and by bytes (a job is
// always let in when nothing of its input is queued, so a picture larger
// than the byte bound still goes through). Waiting for room and waiting for
// one input's jobs to be encoded take a predicate that says when to give up
// (stop, flush, refusal); whoever makes such a predicate true calls Wake()
// afterwards. Buffers are recycled, so a steady stream allocates nothing.
//
// Thread use: Push/WaitForRoom/WaitDrained/TakeBuffer from the streaming
// threads, Discard from the thread that flushes, Start/Finish/Abandon from
// the state-change thread. The encode function runs on the worker thread
// with no lock of the queue held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dravik {

// One sample as the filter decided on it when it arrived (100-ns units).
struct EncodeJob {
    bool video = true;
    std::vector<std::uint8_t> data;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool timed = true;           // sound: placed by its start time
    bool endKnown = true;        // picture: `end` is the sample's own end time
    bool padOther = false;       // the other input has ended: carry it on to `end`
    std::int64_t progress = -1;  // the encoded position once this is in, or -1
    // A picture taken by reference instead of copied into `data`: what
    // keeps its buffer alive (let go once the job is encoded or dropped,
    // on whichever thread that happens), and its planes.
    std::shared_ptr<void> held;
    const std::uint8_t *planes[3] = {};
    int strides[3] = {};
    std::size_t heldBytes = 0;  // counted against the byte bound
    std::size_t Bytes() const { return data.size() + heldBytes; }
};

class EncodeQueue {
public:
    struct Limits {
        std::size_t pictures;
        std::size_t blocks;
        std::size_t bytes;
    };
    // Reports its own failures; should it throw, the job is lost.
    using EncodeFn = std::function<void(EncodeJob &)>;
    using GiveUpFn = std::function<bool()>;

    explicit EncodeQueue(Limits limits) : limits_(limits) {}
    ~EncodeQueue() { Abandon(); }
    EncodeQueue(const EncodeQueue &) = delete;
    EncodeQueue &operator=(const EncodeQueue &) = delete;

    // Starts the worker unless it runs; throws (and stays stopped) when no
    // thread can be made.
    void Start(EncodeFn encode);
    // Lets the worker encode every queued job, then ends it.
    void Finish();
    // Drops every queued job and ends the worker after its current job.
    void Abandon();

    // Waits until a job of `bytes` of this input fits; false when giveUp()
    // became true first.
    bool WaitForRoom(bool video, std::size_t bytes, const GiveUpFn &giveUp);
    // An empty buffer, recycled when possible, for the next job's data.
    std::vector<std::uint8_t> TakeBuffer(bool video);
    // Queues a job; the caller has waited for room (two inputs may each
    // overrun the bound by one job). Without a running worker the job is
    // dropped, so nobody waits for it. A failed allocation throws and drops
    // the job, leaving the queue as it was.
    void Push(EncodeJob job);
    // Drops the queued jobs of one input (a job being encoded finishes).
    void Discard(bool video);
    // Waits until no job of this input is queued or being encoded; false
    // when giveUp() became true first.
    bool WaitDrained(bool video, const GiveUpFn &giveUp);
    // Makes every waiter check its predicate again.
    void Wake();

    // Jobs of one input queued or being encoded.
    std::size_t Pending(bool video) const;

private:
    struct Count {
        std::size_t jobs = 0;   // queued or being encoded
        std::size_t bytes = 0;
    };
    void Run();
    void Stop(bool drain);
    void Discard(bool video, const std::lock_guard<std::mutex> &held);
    Count &CountOf(bool video) { return video ? videoCount_ : audioCount_; }
    void Recycle(EncodeJob &job);

    const Limits limits_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<EncodeJob> jobs_;
    Count videoCount_;
    Count audioCount_;
    std::vector<std::vector<std::uint8_t>> spareVideo_;
    std::vector<std::vector<std::uint8_t>> spareAudio_;
    std::size_t spareBytes_ = 0;
    EncodeFn encode_;
    bool quit_ = true;   // no worker: pushes are dropped
    std::thread worker_;
    std::mutex stateLock_;   // Start/Finish/Abandon
};

}  // namespace dravik
