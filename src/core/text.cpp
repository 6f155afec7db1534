#include "core/text.h"

#include "core/error.h"

#include <QFile>
#include <QSaveFile>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace text {
namespace {

// Windows-1251, bytes 0x80..0xFF; 0x98 is unassigned and decodes to U+FFFD.
constexpr std::array<char16_t, 128> High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

char encodeChar(char16_t c) {
    if (c < 0x80)
        return char(c);
    if (c >= 0x0410 && c <= 0x044F) // А..я, the common case
        return char(0xC0 + (c - 0x0410));
    for (int i = 0; i < 128; ++i)
        if (High[i] == c && c != 0xFFFD)
            return char(0x80 + i);
    return '?';
}

} // namespace

QByteArray encode(const QString& s) {
    QByteArray out(s.size(), Qt::Uninitialized);
    char* p = out.data();
    for (QChar c : s)
        *p++ = encodeChar(c.unicode());
    return out;
}

QString decode(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* p = out.data();
    for (char b : bytes) {
        auto u = static_cast<unsigned char>(b);
        *p++ = QChar(u < 0x80 ? char16_t(u) : High[u - 0x80]);
    }
    return out;
}

QStringList splitLines(const QString& s) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(s.mid(start, i - start));
            if (c == u'\r' && i + 1 < n && s.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(s.mid(start));
    return lines;
}

QString joinLines(const QStringList& lines) {
    QString out;
    for (const QString& line : lines)
        out += line + u"\r\n"_s;
    return out;
}

QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(u"Не удаётся открыть файл \"%1\": %2"_s.arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw Error(u"Не удаётся прочитать файл \"%1\": %2"_s.arg(path, f.errorString()));
    return splitLines(decode(bytes));
}

void writeLinesAtomically(const QString& path, const QStringList& lines) {
    // Replacing by rename would silently overwrite a file the user made read-only.
    if (QFile::exists(path) && !(QFile::permissions(path) & QFileDevice::WriteOwner))
        throw Error(u"Файл \"%1\" доступен только для чтения"_s.arg(path));
    QSaveFile f(path);
    // A folder that refuses the new file may still hold a file the user can write: write
    // into it then, as a plain overwrite would.
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly))
        throw Error(u"Не удаётся создать файл \"%1\": %2"_s.arg(path, f.errorString()));
    f.write(encode(joinLines(lines)));
    if (!f.commit())
        throw Error(u"Не удаётся записать файл \"%1\": %2"_s.arg(path, f.errorString()));
}

} // namespace text
