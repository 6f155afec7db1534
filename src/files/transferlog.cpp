#include "files/transferlog.h"

#include "core/text.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace transferlog {

namespace {

// `format` without its time-zone field (a run of 't' outside quotes) and the blanks that
// part it from the rest.
QString withoutZone(const QString& format) {
    QString out;
    bool quoted = false;
    bool afterZone = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            while (out.endsWith(u' '))
                out.chop(1);
            afterZone = true;
            continue;
        }
        if (afterZone && c == u' ')
            continue;
        afterZone = false;
        out += c;
    }
    return out;
}

// One path, one line: a line break in it would split the entry when the log is read back.
QString onOneLine(QString path) {
    return path.replace(u'\r', u' ').replace(u'\n', u' ');
}

} // namespace

QString timeStamp(const QDateTime& when, const QLocale& locale) {
    // With no locale of the system's own, the dates read as in Russia.
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::Russian).toString(when, u"dd.MM.yyyy H:mm:ss"_s);
    // The locale's own short date-and-time format has a short time, without seconds.
    return locale.toString(when, locale.dateFormat(QLocale::ShortFormat) + u' ' +
                                     withoutZone(locale.timeFormat(QLocale::LongFormat)));
}

QString sentLine(const QDateTime& when, const QString& path, const QLocale& locale) {
    return timeStamp(when, locale) + u" SENT:     "_s + onOneLine(path);
}

QString receivedLine(const QDateTime& when, const QString& path, const QLocale& locale) {
    return timeStamp(when, locale) + u" RECEIVED: "_s + onOneLine(path);
}

text::LinesRead load(const QString& path) {
    if (!QFile::exists(path))
        return {};
    return text::readLines(path, text::LineLimit{});
}

void save(const QString& path, const QStringList& lines) {
    text::writeLinesAtomically(path, lines);
}

} // namespace transferlog
