// The lines of the transfer log: a time stamp, what happened, and the file's full path.
#pragma once

#include "core/text.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace transferlog {

// `when` as the locale's short date, a blank and its long time without a time zone; with the
// C (or POSIX) locale, as "25.12.2026 7:28:58".
QString timeStamp(const QDateTime& when, const QLocale& locale = QLocale());

// "<stamp> SENT:     <path>" and "<stamp> RECEIVED: <path>", line breaks in the path written
// as blanks.
QString sentLine(const QDateTime& when, const QString& path, const QLocale& locale = QLocale());
QString receivedLine(const QDateTime& when, const QString& path, const QLocale& locale = QLocale());

// The log as FileLog.txt at `path` keeps it between runs: its first lines within the
// default limit (a huge log would hold up the start and take gigabytes), none when there is
// no such file. Throws Error when it is there but cannot be read.
text::LinesRead load(const QString& path);
// Replaces FileLog.txt at `path` by `lines`. Throws Error when it cannot be written.
void save(const QString& path, const QStringList& lines);

} // namespace transferlog
