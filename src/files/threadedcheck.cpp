#include "files/threadedcheck.h"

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
    if (piece.isEmpty())
        return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < MaxQueued; });
    queue_.push_back(piece);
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
        std::deque<QByteArray> pieces;
        pieces.swap(queue_);
        lock.unlock();
        room_.notify_one();
        for (const QByteArray& piece : pieces)
            inner_->update(piece.constData(), piece.size());
        pieces.clear();
        lock.lock();
    }
}
