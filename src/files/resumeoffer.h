// The sender's side of a cut send that goes on: whether what the receiver says it holds is
// the start of the file about to be sent.
#pragma once

#include "files/streamcheck.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

namespace resumeoffer {

// The receiver holds the first `offset` bytes of a stream of `size` bytes, with this digest.
struct Offer {
    qint64 size = 0;
    qint64 offset = 0;
    QByteArray digest;
};

// The bytes read from the file at a time while its first part is checked.
inline constexpr qint64 ReadPiece = 1024 * 1024;

// Where the send of `stream` starts: the offer's offset when the offer is of a stream of
// exactly this size, lies within it, and the digest of the stream's first `offset` bytes,
// fed into `check` here, is the offer's. 0 otherwise (a different size, an offset past the
// end, a file changed since, a damaged spool), and `check` has then been fed with bytes that
// are not to be sent: the caller starts with a fresh one. The stream's position is left
// anywhere.
qint64 startFrom(const Offer& offer, QIODevice& stream, StreamCheck& check);

// What both windows say of a stream that goes on from `offset` of its `size` bytes:
// "Продолжение с 61%".
QString continuedText(qint64 offset, qint64 size);

} // namespace resumeoffer
