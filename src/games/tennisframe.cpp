/*
 * Converts the court to the frame text and back, and does the same for the one-number bat reply.
 * Decoding never touches the court: decodeFrame fills a Frame, and apply then copies just the
 * fields its read count covers. Both decoders share parseDecimal, whose empty result becomes an
 * error text for a frame and 0 for a reply.
 */
#include "games/tennisframe.h"

#include "core/text.h"

using namespace Qt::Literals::StringLiterals;

namespace tennis {

namespace {

constexpr int FrameLines = 5;

} // namespace

std::optional<std::int32_t> parseDecimal(QStringView text) {
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        at = 1;
    }
    // Catches both empty text and a lone sign.
    if (at == text.size())
        return std::nullopt;
    // Gathered as a negative number, whose range reaches one further than the positive one.
    constexpr std::int64_t Min = INT32_MIN;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 - (c - u'0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value < Min)
            return std::nullopt;
    }
    if (!negative) {
        // "2147483648" lands here because its positive value does not fit, while "-2147483648" is
        // accepted.
        if (value == Min)
            return std::nullopt;
        value = -value;
    }
    return std::int32_t(value);
}

QString encodeFrame(const Court& court) {
    return u"l%1\rbl%2\rbt%3\rCC%4\rSC%5\r"_s.arg(court.Brd1Left)
        .arg(court.BallLeft)
        .arg(court.BallTop)
        .arg(court.ClientScore)
        .arg(court.ServerScore);
}

Frame decodeFrame(const QString& text) {
    Frame f;
    const QStringList lines = text::splitLines(text);
    for (int n = 0; n < FrameLines; ++n) {
        if (n >= lines.size()) {
            f.error = u"В кадре тенниса нет строки %1"_s.arg(n + 1);
            return f;
        }
        // The first line has a one-letter label, the others two letters.
        const QStringView number = QStringView(lines.at(n)).mid(n == 0 ? 1 : 2);
        const std::optional<std::int32_t> value = parseDecimal(number);
        if (!value) {
            f.error = u"\"%1\" не является целым числом"_s.arg(number);
            return f;
        }
        switch (n) {
        case 0:
            f.brd1Left = *value;
            break;
        case 1:
            f.ballLeft = *value;
            break;
        case 2:
            f.ballTop = *value;
            break;
        case 3:
            f.clientScore = *value;
            // The text keeps what the value loses: "+07" gives 7 but stays "+07" here.
            f.clientText = number.toString();
            break;
        case 4:
            f.serverScore = *value;
            f.serverText = number.toString();
            break;
        }
        // Counted only once the value is stored: a bad third line leaves 2, and apply then sets
        // Brd1Left and BallLeft alone.
        f.read = n + 1;
    }
    return f;
}

void apply(const Frame& frame, Court& court) {
    if (frame.read > 0)
        court.Brd1Left = frame.brd1Left;
    if (frame.read > 1)
        court.BallLeft = frame.ballLeft;
    if (frame.read > 2)
        court.BallTop = frame.ballTop;
    if (frame.read > 3)
        court.ClientScore = frame.clientScore;
    if (frame.read > 4)
        court.ServerScore = frame.serverScore;
}

QString encodeBatReply(int brd2Left) {
    return ReplyMark + QString::number(brd2Left);
}

int decodeBatReply(const QString& text) {
    // For "l120l135" this is 4, so "135" is parsed; with no mark it is -1 and the whole text is
    // parsed.
    const qsizetype last = text.lastIndexOf(ReplyMark);
    return parseDecimal(QStringView(text).mid(last + 1)).value_or(0);
}

} // namespace tennis
