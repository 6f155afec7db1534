/*
 * Builds and parses the channel's messages. On the way out, a message's encode function makes a
 * Frame with a text body, and encode() puts the kind and length before it. On the way in, Reader
 * cuts frames out of the byte stream and the parse functions take a whole body apart. Parsing is
 * strict: a number has one spelling, and a body that breaks the rules gives no value rather than a
 * partial one. Reader steps through kind, length and body, and keeps its place between calls.
 */
#include "control/channelframe.h"

#include "core/error.h"

#include <QList>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace channelframe {

namespace {

bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr qint64 MaxSize = Q_INT64_C(9999999999);

// A decimal field without leading zeros, up to `most`.
std::optional<qint64> number(QByteArrayView field, qint64 most) {
    // Ten digits at most keep the sum below well inside 64 bits. "0" passes, while "05" and an
    // empty field do not.
    if (field.isEmpty() || field.size() > 10 || (field.size() > 1 && field.front() == '0'))
        return std::nullopt;
    qint64 n = 0;
    for (char c : field) {
        if (!isDigit(c))
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n <= most ? std::optional<qint64>(n) : std::nullopt;
}

// The first `count` fields of a body, each up to the next blank, and what follows the last
// blank; none when there are not so many blanks.
std::optional<std::pair<QList<QByteArrayView>, QByteArrayView>> split(QByteArrayView body,
                                                                      int count) {
    QList<QByteArrayView> fields;
    // Only the first `count` blanks divide, so a name may hold blanks itself: "100 40 my file"
    // with a count of 2 gives "100", "40" and "my file". The parts are views into `body` and live
    // no longer than its bytes.
    while (fields.size() < count) {
        const qsizetype blank = body.indexOf(' ');
        if (blank < 0)
            return std::nullopt;
        fields << body.first(blank);
        body = body.sliced(blank + 1);
    }
    return std::pair(fields, body);
}

bool isHexDigest(QByteArrayView hex) {
    if (hex.size() != 32)
        return false;
    for (char c : hex)
        if (!isDigit(c) && !(c >= 'a' && c <= 'f'))
            return false;
    return true;
}

} // namespace

QByteArray encode(const Frame& frame) {
    QByteArray out = frame.kind + ' ' + QByteArray::number(frame.body.size()) + '\n' + frame.body;
    // The frame is read back with the reader the receiving side uses, so one set of rules serves
    // both ways. A kind with a blank in it, or a body of 16385 bytes, fails here and is never
    // sent.
    Reader back;
    QByteArrayView bytes = out;
    if (back.feed(bytes) != Reader::Status::Complete || !bytes.isEmpty() || back.frame() != frame)
        throw Error(u"Сообщение канала не по правилам: %1"_s.arg(QString::fromLatin1(frame.kind)));
    return out;
}

Frame encodeDigest(const Digest& d) {
    // toHex() writes lower-case letters, the only ones the parser accepts.
    return {DigestKind.toByteArray(),
            QByteArray::number(d.size) + ' ' + d.digest.toHex() + ' ' + d.name};
}

std::optional<Digest> parseDigest(QByteArrayView body) {
    const qsizetype first = body.indexOf(' ');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = body.sliced(first + 1).indexOf(' ');
    // The position is counted from just after the first blank, so 32 means a hex field of exactly
    // 32 characters. With a size of "5", the first blank is at 1, the hex starts at 2 and the name
    // at 35.
    if (second != 32)
        return std::nullopt;
    const std::optional<qint64> size = number(body.first(first), MaxSize);
    if (!size)
        return std::nullopt;
    const QByteArrayView hex = body.sliced(first + 1, 32);
    for (char c : hex)
        if (!isDigit(c) && !(c >= 'a' && c <= 'f'))
            return std::nullopt;
    return Digest{*size, QByteArray::fromHex(hex.toByteArray()),
                  body.sliced(first + 1 + 32 + 1).toByteArray()};
}

Frame encodeAnnounce(const Announce& a) {
    return {StreamKind.toByteArray(), QByteArray::number(a.size) + ' ' + a.name};
}

std::optional<Announce> parseAnnounce(QByteArrayView body) {
    const qsizetype space = body.indexOf(' ');
    if (space < 0)
        return std::nullopt;
    const std::optional<qint64> size = number(body.first(space), MaxSize);
    if (!size)
        return std::nullopt;
    return Announce{*size, body.sliced(space + 1).toByteArray()};
}

Frame encodeStop(const Announce& a) {
    return {StopKind.toByteArray(), encodeAnnounce(a).body};
}

Frame encodeOffer(const Offer& o) {
    return {OfferKind.toByteArray(), QByteArray::number(o.size) + ' ' +
                                         QByteArray::number(o.offset) + ' ' + o.digest.toHex() +
                                         ' ' + o.name};
}

std::optional<Offer> parseOffer(QByteArrayView body) {
    const auto parts = split(body, 3);
    if (!parts)
        return std::nullopt;
    const auto& [fields, name] = *parts;
    const std::optional<qint64> size = number(fields[0], MaxSize);
    const std::optional<qint64> offset = number(fields[1], MaxSize);
    if (!size || !offset || !isHexDigest(fields[2]))
        return std::nullopt;
    // The fields are views into the caller's bytes; the copies let the offer outlive them.
    return Offer{*size, *offset, QByteArray::fromHex(fields[2].toByteArray()), name.toByteArray()};
}

Frame encodeResume(const Resume& r) {
    return {ResumeKind.toByteArray(),
            QByteArray::number(r.size) + ' ' + QByteArray::number(r.offset) + ' ' + r.name};
}

std::optional<Resume> parseResume(QByteArrayView body) {
    const auto parts = split(body, 2);
    if (!parts)
        return std::nullopt;
    const auto& [fields, name] = *parts;
    const std::optional<qint64> size = number(fields[0], MaxSize);
    const std::optional<qint64> offset = number(fields[1], MaxSize);
    if (!size || !offset)
        return std::nullopt;
    return Resume{*size, *offset, name.toByteArray()};
}

Reader::Status Reader::feed(QByteArrayView& bytes) {
    // The finished frame is cleared only now, so the caller can use frame() between two calls. A
    // malformed status is not reset: the loop below is skipped and the bytes stay untouched.
    if (status_ == Status::Complete) {
        status_ = Status::NeedMore;
        field_ = Field::Kind;
        frame_ = {};
        digits_ = 0;
        length_ = 0;
    }
    // The loop stops at the end of a frame and leaves the next frame's bytes in `bytes`, so the
    // caller must call again while some remain.
    while (status_ == Status::NeedMore && !bytes.isEmpty())
        status_ = take(bytes);
    return status_;
}

Reader::Status Reader::take(QByteArrayView& bytes) {
    if (field_ == Field::Body) {
        // Takes what the body still lacks or what has come, whichever is less: with a length of 10
        // and 4 bytes held, 6 of 100 waiting bytes are taken.
        const qsizetype n = qMin(length_ - frame_.body.size(), bytes.size());
        frame_.body += bytes.first(n);
        bytes = bytes.sliced(n);
        return frame_.body.size() == length_ ? Status::Complete : Status::NeedMore;
    }
    const char c = bytes.front();
    bytes = bytes.sliced(1);
    if (field_ == Field::Kind) {
        // A blank ends the kind only after at least one character; a leading blank falls through
        // and is malformed.
        if (c == ' ' && !frame_.kind.isEmpty()) {
            field_ = Field::Length;
            return Status::NeedMore;
        }
        const bool fits = frame_.kind.isEmpty() ? isLower(c) : isLower(c) || isDigit(c) || c == '-';
        // The size is checked before the character is added, so a kind of 16 may still be ended by
        // a blank, but a seventeenth character is refused.
        if (!fits || frame_.kind.size() == MaxKindLength)
            return Status::Malformed;
        frame_.kind += c;
        return Status::NeedMore;
    }
    if (isDigit(c)) {
        // Refuses a digit after a lone zero, as in "07", and a sixth digit, so the length stays
        // small however many digits a peer sends.
        if ((digits_ == 1 && length_ == 0) || digits_ == 5)
            return Status::Malformed;
        length_ = length_ * 10 + (c - '0');
        ++digits_;
        return length_ > MaxBodyLength ? Status::Malformed : Status::NeedMore;
    }
    if (c != '\n' || digits_ == 0)
        return Status::Malformed;
    field_ = Field::Body;
    // An empty body is complete at the line feed. Waiting for the body step would hold the frame
    // back until another byte came, since feed() calls this only with bytes at hand.
    return length_ == 0 ? Status::Complete : Status::NeedMore;
}

} // namespace channelframe
