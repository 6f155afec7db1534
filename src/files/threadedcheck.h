// A stream check worked out on a thread of its own, so the send or the reception does not wait
// for it: the pieces go to the worker through a short queue, shared rather than copied, a few
// at a time so that the worker is woken seldom, and the result waits for the last of them.
// Bytes the kernel moved are read back from their file by the worker, not by the caller.
#pragma once

#include "files/streamcheck.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class ThreadedCheck final : public StreamCheck {
public:
    // Pieces waiting for the worker at most; one more waits for room, so memory stays flat
    // however much faster than the check the bytes come.
    static constexpr std::size_t MaxQueued = 16;
    // The worker is woken once this many wait (or the result is asked for).
    static constexpr std::size_t Batch = 4;

    explicit ThreadedCheck(std::unique_ptr<StreamCheck> inner);
    // Pieces still waiting are dropped.
    ~ThreadedCheck() override;

    void update(const char* data, qsizetype size) override { update(QByteArray(data, size)); }
    void update(const QByteArray& piece) override;
    void updateFrom(std::shared_ptr<const filelinkio::SharedFd> file, qint64 offset,
                    qint64 size) override;
    // Once every piece given so far has been worked on.
    QByteArray result() const override;
    bool unreadable() const override;

private:
    // Bytes in hand, or a range of a file for the worker to read.
    struct Piece {
        QByteArray bytes;
        std::shared_ptr<const filelinkio::SharedFd> file;
        qint64 offset = 0;
        qint64 size = 0;
    };
    void queue(Piece piece);
    void run();

    std::unique_ptr<StreamCheck> inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable work_; // for the worker: pieces, a flush, the end
    mutable std::condition_variable room_; // for update(): the queue has room again
    mutable std::condition_variable done_; // for result(): the worker is through
    std::deque<Piece> queue_;
    bool readFailed_ = false; // under mutex_
    bool idle_ = false;       // the worker waits for work
    mutable bool flushing_ = false;
    bool stopping_ = false;
    std::thread worker_;
};
