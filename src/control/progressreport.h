// The progress report that each copy sends once a second over the control link, and the
// notice of an interrupted send, as pure functions.
//
//   report  = name CRLF sent CRLF total CRLF   ; Windows-1251, unframed
//   name    = the sender's prepared file, without its folder (may be empty)
//   sent    = kilobytes handed to the network so far, decimal
//   total   = kilobytes in the whole file, decimal
//   notice  = "aborted"                        ; no line end
//
// A reader splits at CR LF, a lone CR or a lone LF and takes the first three lines; lines
// behind them (a second report read together with the first) are ignored.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace progressreport {

// Bytes shown as kilobytes: the remainder is dropped.
inline qint64 kilobytes(qint64 bytes) {
    return bytes / 1024;
}

QString notice();

// The report for `name` with `sentKb` of `totalKb` sent. A line break inside the name would
// shift the peer's lines, so it goes out as a blank.
QString encode(const QString& name, qint64 sentKb, qint64 totalKb);

// A count line as a number: optional leading blanks, an optional sign, decimal digits to
// the end, within a signed 32-bit integer. Anything else is not a count.
std::optional<int> parseCount(const QString& line);

} // namespace progressreport
