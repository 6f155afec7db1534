#include "control/controlmessage.h"

#include "core/error.h"

using namespace Qt::Literals::StringLiterals;

namespace {

bool isDecimal(QStringView s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The line that starts at `from` and ends at the next CR LF, with no lone CR or LF inside;
// `from` moves past its CR LF. False when there is no such line.
bool takeLine(const QString& text, qsizetype& from, QStringView& line) {
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n')
            return false;
        if (c == u'\r') {
            if (i + 1 >= text.size() || text.at(i + 1) != u'\n')
                return false;
            line = QStringView(text).sliced(from, i - from);
            from = i + 2;
            return true;
        }
    }
    return false;
}

// "@S" and then 21 digits: a finished turn, whatever was read behind it.
bool startsWithBoard(const QString& text) {
    constexpr qsizetype Sticks = 21;
    return text.startsWith(u"@S"_s) && text.size() >= 2 + Sticks &&
           isDecimal(QStringView(text).sliced(2, Sticks));
}

} // namespace

bool isProgressReport(const QString& text) {
    qsizetype at = 0;
    QStringView name, sent, total;
    return takeLine(text, at, name) && takeLine(text, at, sent) && isDecimal(sent) &&
           takeLine(text, at, total) && isDecimal(total);
}

ControlMessage classifyControlMessage(const QString& text) {
    using Kind = ControlMessage::Kind;
    if (text.isEmpty())
        return {};
    // Before the first character: a file named "~1..." must not turn every report of its
    // progress into a prank. A whole board in front is a move the peer waits on, though,
    // and the report read behind it is the one to lose.
    if (!startsWithBoard(text) && isProgressReport(text))
        return {Kind::FileReport, {}};

    const QChar first = text.at(0);
    const QChar second = text.size() > 1 ? text.at(1) : QChar();
    if (first == u'@') {
        if (text == u"@Victory"_s)
            return {Kind::Victory, {}};
        if (second == u'S')
            return {Kind::Board, {}};
        if (text == u"@IsStarted"_s)
            return {Kind::Started, {}};
        return {};
    }
    if (first == u'~') {
        QChar third = text.size() > 2 ? text.at(2) : QChar();
        if (second == u'1')
            return {Kind::Picture, third};
        if (second == u'2')
            return {Kind::Cursor, third};
        if (second == u'3')
            return {Kind::Shake, {}};
        return {};
    }
    return {Kind::FileReport, {}};
}

int pictureIndex(QChar c) {
    if (c < u'0' || c > u'9')
        throw Error(u"'%1' не является целым числом"_s.arg(c));
    return c.unicode() - u'0';
}
