#include "files/streamheader.h"

#include "core/error.h"

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace streamheader {

void checkFits(qsizetype nameLength, qint64 size) {
    if (nameLength > maxNameLength)
        throw Error(u"Имя файла длиннее %1 байт: такой файл передать нельзя"_s.arg(maxNameLength));
    if (size < 0)
        throw Error(u"Не удалось узнать размер файла"_s);
    if (size > maxSize)
        throw Error(
            u"Файл больше %1 байт (около 9,3 ГБ): такой файл передать нельзя"_s.arg(maxSize));
}

QByteArray encode(const QByteArray& name, qint64 size) {
    checkFits(name.size(), size);
    QByteArray out = QByteArray::number(name.size()).rightJustified(nameLengthDigits, '0');
    out += name;
    out += QByteArray::number(size).rightJustified(sizeDigits, ' ');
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
    if (i == field.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt; // longer than any field of ours could hold
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

Scan scan(QByteArrayView received) {
    Scan s;
    if (received.size() < nameLengthDigits)
        return s;
    const std::optional<qint64> length = parseNumber(received.first(nameLengthDigits));
    if (!length || *length < 0) {
        s.status = Scan::Status::Bad;
        return s;
    }
    s.wanted = nameLengthDigits + qsizetype(*length) + sizeDigits;
    if (received.size() < s.wanted)
        return s;
    const std::optional<qint64> size =
        parseNumber(received.sliced(nameLengthDigits + qsizetype(*length), sizeDigits));
    if (!size || *size < 0) {
        s.status = Scan::Status::Bad;
        return s;
    }
    s.status = Scan::Status::Complete;
    s.header.name = received.sliced(nameLengthDigits, qsizetype(*length)).toByteArray();
    s.header.size = *size;
    return s;
}

QByteArray reply() {
    return "OK" + QByteArray(replyLength - 2, ' ');
}

bool isReply(QByteArrayView bytes) {
    return bytes == reply();
}

} // namespace streamheader
