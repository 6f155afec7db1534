#include "files/peername.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace peername {

namespace {

// The most a file name may take on disk, in the bytes the file system stores.
constexpr qsizetype MaxNameBytes = 255;
// An extension longer than this is taken for part of the name.
constexpr qsizetype MaxKeptExtension = 16;

bool fits(const QString& s) {
    return QFile::encodeName(s).size() <= MaxNameBytes;
}

// Drops whole characters (surrogate pairs together) from the end of `s` until it fits in
// `bytes` bytes.
QString cutToBytes(QString s, qsizetype bytes) {
    while (!s.isEmpty() && QFile::encodeName(s).size() > bytes) {
        s.chop(1);
        if (!s.isEmpty() && s.back().isHighSurrogate())
            s.chop(1);
    }
    return s;
}

} // namespace

QString bareFileName(const QString& name) {
    QString s;
    s.reserve(name.size());
    for (const QChar c : name)
        if (c.category() != QChar::Other_Control && c != u'\u2028' && c != u'\u2029')
            s.append(c);
    const qsizetype slash = qMax(s.lastIndexOf(u'/'), s.lastIndexOf(u'\\'));
    if (slash >= 0)
        s = s.mid(slash + 1);
    if (s.size() >= 2 && s.at(1) == u':' && s.at(0).isLetter())
        s = s.mid(2);
    if (s == u"."_s || s == u".."_s || s.trimmed().isEmpty())
        return {};
    if (fits(s))
        return s;
    const qsizetype dot = s.lastIndexOf(u'.');
    const QString extension =
        dot > 0 && s.size() - dot <= MaxKeptExtension ? s.mid(dot) : QString();
    const QString stem = s.left(s.size() - extension.size());
    return cutToBytes(stem, MaxNameBytes - QFile::encodeName(extension).size()) + extension;
}

} // namespace peername
