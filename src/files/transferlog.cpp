#include "files/transferlog.h"

using namespace Qt::Literals::StringLiterals;

namespace transferlog {

QString timeStamp(const QDateTime& when, const QLocale& locale) {
    // The locale's own short date-and-time format has a short time, without seconds.
    return locale.toString(when, locale.dateFormat(QLocale::ShortFormat) + u' ' +
                                     locale.timeFormat(QLocale::LongFormat));
}

QString sentLine(const QDateTime& when, const QString& path, const QLocale& locale) {
    return timeStamp(when, locale) + u" SENT:     "_s + path;
}

QString receivedLine(const QDateTime& when, const QString& path, const QLocale& locale) {
    return timeStamp(when, locale) + u" RECEIVED: "_s + path;
}

} // namespace transferlog
