// The check two copies of this program make of each file stream: a digest worked out piece by
// piece as the bytes pass. The file link sees only this; app hands in the real digest.
#pragma once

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
    // The digest of every byte so far.
    virtual QByteArray result() const = 0;
};

// Asked as each stream starts: null when the peer makes no check (a classic peer), and the
// stream goes exactly as the classic wire has it.
using NewStreamCheck = std::function<std::unique_ptr<StreamCheck>()>;
