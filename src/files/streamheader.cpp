/*
 * Turns a name and size into header bytes and back, and builds and compares the fixed-length
 * replies. Encoding checks the limits first and throws before producing a byte. Scanning keeps no
 * state between calls: the caller passes everything received from the header's start, and `wanted`
 * says how long that must grow.
 */
#include "files/streamheader.h"

#include "core/error.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace streamheader {

void checkFits(qsizetype nameLength, qint64 size) {
    if (nameLength > MaxNameLength)
        throw Error(u"Имя файла длиннее %1 байт: такой файл передать нельзя"_s.arg(MaxNameLength));
    if (size < 0)
        throw Error(u"Не удалось узнать размер файла"_s);
    if (size > MaxSize)
        throw Error(
            u"Файл больше %1 байт (около 9,3 ГБ): такой файл передать нельзя"_s.arg(MaxSize));
}

QByteArray encode(const QByteArray& name, qint64 size) {
    checkFits(name.size(), size);
    // rightJustified pads but does not cut, so the widths hold only because checkFits ran: a
    // 12-byte name gives "0012".
    QByteArray out = QByteArray::number(name.size()).rightJustified(NameLengthDigits, '0');
    out += name;
    out += QByteArray::number(size).rightJustified(SizeDigits, ' ');
    return out;
}

std::optional<qint64> parseNumber(QByteArrayView field) {
    qsizetype i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // Blanks alone or a lone sign are no number, not zero.
    if (i == field.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // Tested before multiplying, with room for a last digit of 9, so the next step cannot
        // overflow.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt; // longer than any field of ours could hold
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

Scan scan(QByteArrayView received) {
    Scan s;
    if (received.size() < NameLengthDigits)
        return s;
    const std::optional<qint64> length = parseNumber(received.first(NameLengthDigits));
    if (!length || *length < 0) {
        s.status = Scan::Status::Bad;
        return s;
    }
    // With "0005" this is 4 + 5 + 10 = 19; four digits cap it at 10013.
    s.wanted = NameLengthDigits + qsizetype(*length) + SizeDigits;
    if (received.size() < s.wanted)
        return s;
    const std::optional<qint64> size =
        parseNumber(received.sliced(NameLengthDigits + qsizetype(*length), SizeDigits));
    if (!size || *size < 0) {
        s.status = Scan::Status::Bad;
        return s;
    }
    s.status = Scan::Status::Complete;
    s.header.name = received.sliced(NameLengthDigits, qsizetype(*length)).toByteArray();
    s.header.size = *size;
    return s;
}

QByteArray reply() {
    return "OK" + QByteArray(ReplyLength - 2, ' ');
}

bool isReply(QByteArrayView bytes) {
    // The whole length must match, so a partly received reply is not accepted.
    return bytes == reply();
}

QByteArray corruptReply() {
    return "CORRUPT" + QByteArray(ReplyLength - 7, ' ');
}

bool isCorruptReply(QByteArrayView bytes) {
    return bytes == corruptReply();
}

} // namespace streamheader
