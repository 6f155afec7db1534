/*
 * Turns chosen paths into one flat list of files, finds names that collide once folders are
 * dropped, and words the speed and time left. The functions share no state: the relative paths
 * built by expand() are what the name functions cut down to their last part. The rate text is
 * worked out from its two numbers alone.
 */
#include "files/sendbatch.h"

#include "core/error.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace sendbatch {

namespace {

void tooMany(qsizetype maxEntries) {
    throw Error(u"Слишком много файлов сразу: больше %1"_s.arg(maxEntries));
}

} // namespace

QList<Entry> expand(const QStringList& paths, qsizetype maxEntries) {
    QList<Entry> all;
    // A path given twice yields its entries twice, and clashingNames() then counts them as a
    // clash.
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile()) {
            all.append({info.absoluteFilePath(), info.fileName(), info.size()});
        } else if (info.isDir()) {
            const QDir top(info.absoluteFilePath());
            const QString base = top.dirName();
            QList<Entry> under;
            // Links to folders are not followed: they could lead round in a circle.
            QDirIterator it(top.path(), QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo f = it.nextFileInfo();
                if (!f.isFile())
                    continue; // a pipe, a device, a broken link
                // With the folder /home/u/pics, the file /home/u/pics/sub/x.png gets the relative
                // path "pics/sub/x.png".
                under.append({f.absoluteFilePath(),
                              base + u'/' + top.relativeFilePath(f.filePath()), f.size()});
                if (all.size() + under.size() > maxEntries)
                    tooMany(maxEntries);
            }
            // The iterator promises no order; sorting `under` alone keeps the chosen paths in
            // their own order.
            std::sort(under.begin(), under.end(),
                      [](const Entry& a, const Entry& b) { return a.relative < b.relative; });
            all.append(under);
        } else {
            throw Error(u"\"%1\" — не обычный файл и не папка, его нельзя отправить"_s.arg(path));
        }
        // Files chosen singly are counted only here; exactly `maxEntries` still passes.
        if (all.size() > maxEntries)
            tooMany(maxEntries);
    }
    return all;
}

QString flatName(const QString& relative) {
    // Without a slash lastIndexOf() gives -1, so the whole name is kept.
    return relative.mid(relative.lastIndexOf(u'/') + 1);
}

QStringList clashingNames(const QList<Entry>& entries) {
    QMap<QString, int> seen;
    for (const Entry& e : entries)
        ++seen[flatName(e.relative)];
    QStringList clashes;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value() > 1)
            clashes.append(it.key());
    return clashes;
}

QString rateText(double bytesPerSecond, qint64 bytesLeft) {
    static const char16_t* const units[] = {u"Б/с", u"КБ/с", u"МБ/с", u"ГБ/с"};
    double v = std::max(0.0, bytesPerSecond);
    int unit = 0;
    // Stops at the last unit, however large the number: 1536 becomes "1,5 КБ/с".
    while (v >= 1024 && unit < 3) {
        v /= 1024;
        ++unit;
    }
    QString rate =
        unit == 0 ? QString::number(qint64(v)) : QString::number(v, 'f', 1).replace(u'.', u',');
    rate += u' ' + QString::fromUtf16(units[unit]);
    QString left = u"—"_s;
    if (bytesPerSecond > 0) {
        // 100 bytes at 40 a second is 2.5, so 3 seconds: "0:03".
        const qint64 s = qint64(std::ceil(double(std::max<qint64>(0, bytesLeft)) / bytesPerSecond));
        // 3725 seconds gives 1, 2 and 5: "1:02:05".
        const qint64 h = s / 3600, m = s / 60 % 60, sec = s % 60;
        left = h > 0 ? u"%1:%2:%3"_s.arg(h).arg(m, 2, 10, QChar(u'0')).arg(sec, 2, 10, QChar(u'0'))
                     : u"%1:%2"_s.arg(s / 60).arg(sec, 2, 10, QChar(u'0'));
    }
    return rate + u", осталось "_s + left;
}

} // namespace sendbatch
