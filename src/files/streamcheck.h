// The check two copies of this program make of each file stream: a digest worked out piece by
// piece as the bytes pass. The file link sees only this; app hands in the real digest.
#pragma once

#include "files/filelinkio.h"

#include <QByteArray>
#include <functional>
#include <memory>

class StreamCheck {
public:
    virtual ~StreamCheck() = default;
    virtual void update(const char* data, qsizetype size) = 0;
    // The same for a piece the caller is done with: a check may keep it (shared, not copied)
    // and work on it elsewhere.
    virtual void update(const QByteArray& piece) { update(piece.constData(), piece.size()); }
    // The same for the `size` bytes at `offset` of an open file, where the kernel has just put
    // them or sent them from without their passing through the program: read back from the
    // page cache (this one reads them at once; a check may read them later, elsewhere).
    virtual void updateFrom(std::shared_ptr<const filelinkio::SharedFd> file, qint64 offset,
                            qint64 size);
    // Some bytes given to updateFrom() could not be read back: the result is worth nothing.
    // Asked after result().
    virtual bool unreadable() const { return unreadable_; }
    // The digest of every byte so far.
    virtual QByteArray result() const = 0;

protected:
    bool unreadable_ = false;
};

namespace streamcheck {
// Reads the `size` bytes at `offset` of `file` through `buffer` (grown as needed) into
// `into`'s update(); false when the file holds fewer.
bool readBack(const filelinkio::SharedFd* file, qint64 offset, qint64 size, QByteArray& buffer,
              StreamCheck& into);
} // namespace streamcheck

// Asked as each stream starts: null when the peer makes no check (a classic peer), and the
// stream goes exactly as the classic wire has it.
using NewStreamCheck = std::function<std::unique_ptr<StreamCheck>()>;
