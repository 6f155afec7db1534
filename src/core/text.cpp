/*
 * Converts between QString and Windows-1251 bytes, splits and joins lines, and reads, replaces and
 * extends files of such lines. Reading decodes the bytes and then splits them; writing joins the
 * lines with CR LF, encodes them and hands the bytes to the file. One table of the upper 128
 * characters serves both directions: decoding indexes it, encoding searches it. File failures are
 * thrown as Error, and the functions keep no state between calls.
 */
#include "core/text.h"

#include "core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace text {
namespace {

// Windows-1251, bytes 0x80..0xFF. 0x98, which the code page leaves undefined, reads as the
// private-use U+F898, so that it writes back as itself.
constexpr std::array<char16_t, 128> High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xF898, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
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
    // These 64 letters are contiguous in both encodings, so an offset is enough: U+0430 gives 0xC0
    // + 0x20 = 0xE0.
    if (c >= 0x0410 && c <= 0x044F) // А..я, the common case
        return char(0xC0 + (c - 0x0410));
    // Index i stands for byte 0x80 + i. U+0401, for example, is found at index 40 and becomes
    // 0xA8.
    for (int i = 0; i < 128; ++i)
        if (High[i] == c)
            return char(0x80 + i);
    return '?';
}

} // namespace

QByteArray encode(const QString& s) {
    // One byte per UTF-16 unit is the most the loop can write. Surrogate pairs write fewer, and
    // the truncate after the loop drops the surplus.
    QByteArray out(s.size(), Qt::Uninitialized);
    char* p = out.data();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        // A character beyond U+FFFF is two units and one '?'; a surrogate alone gets '?'.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode()))
            ++i;
        *p++ = encodeChar(c);
    }
    out.truncate(p - out.constData());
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

QString decodeWindows1251OrUtf8(const QByteArray& bytes) {
    // After the mark there is no falling back to Windows-1251: malformed sequences become
    // replacement characters.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char b) { return static_cast<unsigned char>(b) < 0x80; });
    if (ascii)
        return decode(bytes);
    // Stateless: a sequence cut off at the end is an error, not something to wait for.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder call returns a lazy object, and the conversion to QString does the work, so
    // hasError() has an answer only after this line.
    const QString s = utf8(bytes);
    // The bytes 0xC2 0x97 are well-formed UTF-8 for U+0097. This test catches them, and they are
    // read as a Windows-1251 letter and dash instead.
    const bool c1 =
        std::any_of(s.begin(), s.end(), [](QChar c) { return c >= u'\x80' && c <= u'\x9F'; });
    return utf8.hasError() || c1 ? decode(bytes) : s;
}

QStringList splitLines(const QString& s) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(s.mid(start, i - start));
            // Taking the LF along makes CR LF one break; otherwise each pair would add an empty
            // line. "a\r\n\r\nb" gives "a", "" and "b".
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
    // readAll() returns whatever it got even when reading fails midway, so only the error state
    // tells a short result from a complete one.
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw Error(u"Не удаётся прочитать файл \"%1\": %2"_s.arg(path, f.errorString()));
    return splitLines(decode(bytes));
}

LinesRead readLines(const QString& path, LineLimit limit, Encoding encoding) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(u"Не удаётся открыть файл \"%1\": %2"_s.arg(path, f.errorString()));
    // One byte more than the limit tells whether anything is left.
    QByteArray bytes = f.read(limit.bytes + 1);
    if (f.error() != QFileDevice::NoError)
        throw Error(u"Не удаётся прочитать файл \"%1\": %2"_s.arg(path, f.errorString()));
    LinesRead read;
    if (bytes.size() > limit.bytes) {
        read.whole = false;
        // Up to the last break inside the limit: a line cut in two is no line of the file.
        bytes.truncate(limit.bytes);
        const qsizetype lastBreak = qMax(bytes.lastIndexOf('\n'), bytes.lastIndexOf('\r'));
        // With the last break at index 6, 7 bytes stay. With no break at all, -1 + 1 leaves
        // nothing, so an overlong first line gives an empty list. Ending on a break also keeps a
        // UTF-8 sequence from being cut, which would turn the whole text over to Windows-1251.
        bytes.truncate(lastBreak + 1);
    }
    read.lines = splitLines(encoding == Encoding::Windows1251OrUtf8 ? decodeWindows1251OrUtf8(bytes)
                                                                    : decode(bytes));
    if (read.lines.size() > limit.lines) {
        read.whole = false;
        read.lines.resize(limit.lines);
    }
    return read;
}

namespace {

QString systemError(int code) {
    return qt_error_string(code);
}

// O_EXCL makes a name already in use fail with EEXIST instead of opening that file, and the retry
// loop in writeLinesAtomically depends on it. The umask narrows the 0666.
int systemOpenNew(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  0666);
}

void writeStraight(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(u"Не удаётся создать файл \"%1\": %2"_s.arg(path, f.errorString()));
    // The explicit flush brings errors of buffered data out here, where they can still be thrown;
    // the destructor would drop them.
    if (f.write(bytes) != bytes.size() || !f.flush())
        throw Error(u"Не удаётся записать файл \"%1\": %2"_s.arg(path, f.errorString()));
}

} // namespace

void writeLinesAtomically(const QString& given, const QStringList& lines,
                          const NewFileOpener& openNew) {
    // A link to the file stays a link: its target is what gets replaced.
    const QFileInfo info(given);
    const QString path = info.isSymLink() && info.exists() ? info.canonicalFilePath() : given;
    const QByteArray name = QFile::encodeName(path);
    struct stat old {};
    const bool exists = ::stat(name.constData(), &old) == 0;
    // Replacing by rename would silently overwrite a file the user made read-only.
    if (exists && !(QFile::permissions(path) & QFileDevice::WriteOwner))
        throw Error(u"Файл \"%1\" доступен только для чтения"_s.arg(path));
    const QByteArray bytes = encode(joinLines(lines));

    QString temp;
    int fd = -1;
    int openError = 0;
    // Only a name already taken is worth another try. Any other error ends the loop at once, and
    // 16 clashes in a row are reported as EEXIST.
    for (int tries = 0; tries < 16; ++tries) {
        // The new file lies in the same folder as the target because rename() cannot cross file
        // systems.
        temp = path + u'.' + QString::number(QRandomGenerator::global()->generate(), 36);
        fd = openNew ? openNew(temp) : systemOpenNew(temp);
        // Saved at once, before another call can change errno; it matters only when fd is
        // negative.
        openError = errno;
        if (fd >= 0 || openError != EEXIST)
            break;
    }
    if (fd < 0) {
        // A folder that refuses the new file may still hold a file the user can write: write
        // into it then, as a plain overwrite would.
        if (openError == EACCES && exists) {
            writeStraight(path, bytes);
            return;
        }
        throw Error(u"Не удаётся создать файл \"%1\": %2"_s.arg(path, systemError(openError)));
    }
    const QByteArray tempName = QFile::encodeName(temp);
    // Removes the unfinished file and throws, so it does not return to its caller. The code comes
    // in as an argument because close() and unlink() may overwrite errno.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(tempName.constData());
        throw Error(u"Не удаётся записать файл \"%1\": %2"_s.arg(path, systemError(code)));
    };
    // The new file takes the old one's mode, as an overwrite would have kept it.
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0)
        fail(errno);
    // write() may take only part of the data, so each round goes on from what is done. An
    // interrupted call is repeated, and a result of zero is reported as a full disk rather than
    // looped on forever.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC);
        done += n;
    }
    // The data has to reach the disk before the rename; otherwise a crash could leave the file's
    // name on empty or partial contents.
    if (::fsync(fd) != 0)
        fail(errno);
    // fail() is not used from here on: it would close the descriptor a second time, and that
    // number may by then belong to another file.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(tempName.constData());
        throw Error(u"Не удаётся записать файл \"%1\": %2"_s.arg(path, systemError(code)));
    }
    // The rename swaps the file in one step, so another program opening the path finds either the
    // old contents or the new, not a mixture.
    if (::rename(tempName.constData(), name.constData()) != 0) {
        const int code = errno;
        ::unlink(tempName.constData());
        throw Error(u"Не удаётся записать файл \"%1\": %2"_s.arg(path, systemError(code)));
    }
}

void appendLines(const QString& path, const QStringList& lines) {
    QFile f(path);
    // Reading is needed to look at the last byte. Append mode sends the write to the end of the
    // file wherever the seek below has left the position.
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append))
        throw Error(u"Не удаётся открыть файл \"%1\": %2"_s.arg(path, f.errorString()));
    QByteArray bytes = encode(joinLines(lines));
    if (f.size() > 0) {
        char last = 0;
        if (!f.seek(f.size() - 1) || !f.getChar(&last))
            throw Error(u"Не удаётся прочитать файл \"%1\": %2"_s.arg(path, f.errorString()));
        // A file ending in "abc" that is given the line "d" receives "\r\nd\r\n", so "d" does not
        // run into "abc". An empty file gets no leading break.
        if (last != '\n' && last != '\r')
            bytes.prepend("\r\n");
    }
    if (f.write(bytes) != bytes.size() || !f.flush())
        throw Error(u"Не удаётся записать файл \"%1\": %2"_s.arg(path, f.errorString()));
}

} // namespace text
