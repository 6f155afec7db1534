// Windows-1251 text as it travels on the wire and lives in files, and the string-list line rules.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace text {

// Every character Windows-1251 cannot hold becomes '?'.
QByteArray encode(const QString& s);
QString decode(const QByteArray& bytes);

// Breaks at CR LF, a lone CR or a lone LF; a break at the very end adds no empty line.
QStringList splitLines(const QString& s);
// Each line followed by CR LF, as a string list writes itself.
QString joinLines(const QStringList& lines);

// A file of Windows-1251 lines. readLines throws Error when the file cannot be read.
QStringList readLines(const QString& path);
// Writes a new file beside the old one and then replaces it, so a failed write never
// leaves a truncated file behind; when the folder takes no new file, writes straight into
// the old one. A file without write permission is refused. Throws Error on failure.
void writeLinesAtomically(const QString& path, const QStringList& lines);

} // namespace text
