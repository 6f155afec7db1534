// What several files chosen or dropped at once come to: the files to send one after
// another, and how the progress of such a batch is told.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace sendbatch {

struct Entry {
    QString path;     // on this computer
    QString relative; // "a.txt" for a file chosen itself; "folder/sub/a.txt" under a folder
    qint64 size = 0;
};

// The files of `paths` in their order: a file as itself, a folder by every plain file under
// it (hidden ones included, links to folders not followed), sorted by relative path. Throws
// Error when a path is neither a file nor a folder, or when more than `maxEntries` files
// come of it, so a folder of the whole disk is refused rather than listed for minutes.
QList<Entry> expand(const QStringList& paths, qsizetype maxEntries = 100000);

// The last part of a relative path: the name a peer that keeps no folders receives.
QString flatName(const QString& relative);

// The flat names that more than one entry would arrive under, each once, sorted.
QStringList clashingNames(const QList<Entry>& entries);

// "12,4 МБ/с, осталось 0:42": the rate in binary units with one decimal, and the time the
// bytes left take at that rate, rounded up (m:ss, or h:mm:ss from an hour on). With no rate
// yet the time is a dash.
QString rateText(double bytesPerSecond, qint64 bytesLeft);

} // namespace sendbatch
