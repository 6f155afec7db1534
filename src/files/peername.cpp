#include "files/peername.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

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

QString withoutControls(const QString& name) {
    QString s;
    s.reserve(name.size());
    for (const QChar c : name)
        if (c.category() != QChar::Other_Control && c != u'\u2028' && c != u'\u2029')
            s.append(c);
    return s;
}

// The names that stand for devices on the peer's systems, whatever extension follows.
bool isDeviceName(const QString& part) {
    const QString stem = part.section(u'.', 0, 0).trimmed().toUpper();
    static const QStringList devices{u"CON"_s,    u"PRN"_s,    u"AUX"_s,    u"NUL"_s,
                                     u"CLOCK$"_s, u"CONIN$"_s, u"CONOUT$"_s};
    if (devices.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(u"COM"_s) || stem.startsWith(u"LPT"_s)) &&
           stem.at(3) >= u'0' && stem.at(3) <= u'9';
}

} // namespace

QString relativePath(const QString& name) {
    const QString s = withoutControls(name);
    if (s.isEmpty() || s.startsWith(u'/') || s.startsWith(u'\\'))
        return {};
    if (s.size() >= 2 && s.at(1) == u':' && s.at(0).isLetter())
        return {};
    QStringList parts = s.split(QRegularExpression(u"[/\\\\]"_s));
    if (parts.size() > MaxDepth)
        return {};
    for (QString& part : parts) {
        if (part == u"."_s || part == u".."_s || part.trimmed().isEmpty())
            return {};
        // A part stays as it came, only shortened when too long.
        part = bareFileName(part);
        if (part.isEmpty())
            return {};
        if (isDeviceName(part))
            part.prepend(u'_');
    }
    const QString joined = parts.join(u'/');
    if (QFile::encodeName(joined).size() > MaxPathBytes)
        return {};
    return joined;
}

QString placeUnder(const QString& name, bool keepFolders, const QString& fallback) {
    if (keepFolders) {
        const QString path = relativePath(name);
        if (!path.isEmpty())
            return path;
    }
    const QString bare = bareFileName(name);
    if (bare.isEmpty())
        return fallback;
    return isDeviceName(bare) ? u'_' + bare : bare;
}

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
