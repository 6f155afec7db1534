/*
 * Digests the start of the file about to be sent and compares it with the receiver's digest, so
 * that a cut send skips only bytes both sides agree on.
 */
#include "files/resumeoffer.h"

#include <QIODevice>

using namespace Qt::Literals::StringLiterals;

namespace resumeoffer {

qint64 startFrom(const Offer& offer, QIODevice& stream, StreamCheck& check) {
    if (offer.offset <= 0 || offer.size != stream.size() || offer.offset > offer.size)
        return 0;
    if (!stream.seek(0))
        return 0;
    for (qint64 done = 0; done < offer.offset;) {
        const QByteArray piece = stream.read(qMin(ReadPiece, offer.offset - done));
        if (piece.isEmpty())
            return 0;
        check.update(piece);
        done += piece.size();
    }
    return check.result() == offer.digest ? offer.offset : 0;
}

QString continuedText(qint64 offset, qint64 size) {
    // The division rounds down: 619 of 1000 bytes gives 61.
    const qint64 percent = size > 0 ? offset * 100 / size : 0;
    return u"Продолжение с %1%"_s.arg(percent);
}

} // namespace resumeoffer
