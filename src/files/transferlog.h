// The lines of the transfer log: a time stamp, what happened, and the file's full path.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace transferlog {

// `when` as the locale's short date, a blank and its long time.
QString timeStamp(const QDateTime& when, const QLocale& locale = QLocale());

// "<stamp> SENT:     <path>" and "<stamp> RECEIVED: <path>".
QString sentLine(const QDateTime& when, const QString& path, const QLocale& locale = QLocale());
QString receivedLine(const QDateTime& when, const QString& path, const QLocale& locale = QLocale());

} // namespace transferlog
