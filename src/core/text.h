// Windows-1251 text as it travels on the wire and lives in files, and the string-list line rules.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace text {

// One '?' for every character Windows-1251 cannot hold, a character written as two UTF-16
// units included; a lone surrogate is one such character.
QByteArray encode(const QString& s);
// One character per byte. The one byte the code page leaves undefined, 0x98, reads as the
// private-use U+F898 (no control, break or mark, so a peer gains nothing by sending it) and
// writes back as 0x98: a file holding it comes back unchanged.
QString decode(const QByteArray& bytes);

// The text of a file another editor may have written: UTF-8 when it starts with the UTF-8
// byte order mark, or when it holds bytes above 0x7F, all of them in well-formed UTF-8
// sequences, none of them a C1 control (U+0080..U+009F). Windows-1251 otherwise. Russian in
// Windows-1251 is never well-formed UTF-8 in practice: a letter (0xC0..0xFF) would have to be
// followed by one or two of 0x80..0xBF, which are punctuation and rare letters, never by
// another letter; the C1 rule turns away the last likely pairs ("В—", "В…").
QString decodeWindows1251OrUtf8(const QByteArray& bytes);

// Breaks at CR LF, a lone CR or a lone LF; a break at the very end adds no empty line.
QStringList splitLines(const QString& s);
// Each line followed by CR LF, as a string list writes itself.
QString joinLines(const QStringList& lines);

// How much of a file of lines a copy takes at start: a file written by the program itself
// never comes near it, and a larger one would hold up the start and take gigabytes.
struct LineLimit {
    qint64 bytes = 1 << 20;
    qsizetype lines = 10000;
};
struct LinesRead {
    QStringList lines;
    bool whole = true; // false: lines beyond the limit were left unread
};
enum class Encoding { Windows1251, Windows1251OrUtf8 };

// A file of Windows-1251 lines. readLines throws Error when the file cannot be read.
QStringList readLines(const QString& path);
// The file's first lines within `limit`, never part of a line. Throws Error when the file
// cannot be read.
LinesRead readLines(const QString& path, LineLimit limit,
                    Encoding encoding = Encoding::Windows1251);

// Opens `path` as a new file for writing and returns its descriptor, or -1 with errno set.
using NewFileOpener = std::function<int(const QString& path)>;
// Writes a new file beside the old one and then replaces it, so a failed write never
// leaves a truncated file behind; when the folder takes no new file (EACCES), writes straight
// into the old one. A file without write permission is refused. Throws Error on failure.
// A symbolic link stays one, its target replaced. `openNew` makes the new file; none means the
// system's open.
void writeLinesAtomically(const QString& path, const QStringList& lines,
                          const NewFileOpener& openNew = {});
// Adds `lines` at the end of the file at `path`, after a line break of its own when the file
// does not end with one. Throws Error on failure.
void appendLines(const QString& path, const QStringList& lines);

} // namespace text
