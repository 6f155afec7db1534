/*
 * Feeds a stream check on its own thread, in the order the pieces came. Callers append to queue_
 * under mutex_; run() swaps the whole queue out and works on it unlocked. While idle_ is false
 * inner_ is the worker's; result() reads it under the lock, once the worker idles and the queue is
 * empty.
 */
#include "files/threadedcheck.h"

// worker_ is the last member declared, so the thread starts with the mutex, conditions and flags
// already built.
ThreadedCheck::ThreadedCheck(std::unique_ptr<StreamCheck> inner)
    : inner_(std::move(inner)), worker_([this] { run(); }) {}

ThreadedCheck::~ThreadedCheck() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    worker_.join();
}

void ThreadedCheck::update(const QByteArray& piece) {
    if (!piece.isEmpty())
        queue({piece, nullptr, 0, 0});
}

void ThreadedCheck::updateFrom(std::shared_ptr<const filelinkio::SharedFd> file, qint64 offset,
                               qint64 size) {
    if (size > 0)
        queue({{}, std::move(file), offset, size});
}

bool ThreadedCheck::unreadable() const {
    const std::lock_guard lock(mutex_);
    return readFailed_;
}

void ThreadedCheck::queue(Piece piece) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < MaxQueued; });
    queue_.push_back(std::move(piece));
    // A busy worker needs no notice, as it tests the queue again before sleeping; an idle one
    // sleeps through three pieces and wakes at the fourth.
    const bool wake = idle_ && queue_.size() >= Batch;
    lock.unlock();
    if (wake)
        work_.notify_one();
}

QByteArray ThreadedCheck::result() const {
    std::unique_lock lock(mutex_);
    flushing_ = true;
    work_.notify_one();
    done_.wait(lock, [this] { return queue_.empty() && idle_; });
    flushing_ = false;
    return inner_->result();
}

void ThreadedCheck::run() {
    QByteArray buffer; // for the bytes read back
    bool failed = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        if (queue_.empty())
            done_.notify_all();
        work_.wait(lock, [this] {
            return stopping_ || queue_.size() >= Batch || (flushing_ && !queue_.empty());
        });
        if (stopping_)
            return;
        idle_ = false;
        std::deque<Piece> pieces;
        pieces.swap(queue_);
        lock.unlock();
        room_.notify_one();
        for (const Piece& piece : pieces) {
            // After a failed read the rest is skipped, but the queue still empties, so callers do
            // not block.
            if (failed)
                break;
            if (!piece.file)
                inner_->update(piece.bytes.constData(), piece.bytes.size());
            else if (!streamcheck::readBack(piece.file.get(), piece.offset, piece.size, buffer,
                                            *inner_))
                failed = true;
        }
        pieces.clear();
        lock.lock();
        readFailed_ = failed;
    }
}
