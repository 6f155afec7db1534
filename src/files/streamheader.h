// The file link's wire format: the stream header and the receiver's reply, as pure functions.
//
// One TCP connection carries exactly one stream; the sender dials, the receiver listens.
// Nothing is framed: both sides go by the fixed field lengths alone.
//
//   stream    = namelen name size data        ; sender to receiver
//   namelen   = 4DIGIT                        ; L, "%.4d": zero-padded on the left, 0..9999
//   name      = L OCTET                       ; the name's Windows-1251 bytes; absent when L = 0
//   size      = 10( SP / DIGIT )              ; N, "%10d": right-aligned, space-padded on the left
//   data      = N OCTET                       ; the stream from its first byte on
//   reply     = "OK" 14SP                     ; receiver to sender, once every data byte is stored
//             / "CORRUPT" 9SP                 ; the same, when the stream's digest disagreed
//
// The second reply goes only to a copy of this program that checks its streams with the
// receiver (over the capability channel); a classic sender never meets it.
// After the reply the sender closes the connection; the receiver leaves the closing to it.
// A receiver reads namelen and size as signed decimal numbers with leading spaces allowed;
// anything else there, or a negative number, is not a stream. Sizes are 64-bit: the ten
// characters hold up to 9999999999, and every size up to 2147483647 looks exactly as it did
// when sizes were 32-bit.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

namespace streamheader {

inline constexpr qsizetype NameLengthDigits = 4;
inline constexpr qsizetype SizeDigits = 10;
inline constexpr qsizetype ReplyLength = 16;
inline constexpr qint64 MaxNameLength = 9999;
inline constexpr qint64 MaxSize = Q_INT64_C(9999999999);

// Fields 1 to 3 for a stream of `size` bytes under `name` (already Windows-1251).
// Throws Error, with a message for the user, when the name or the size does not fit.
QByteArray encode(const QByteArray& name, qint64 size);
// The same checks alone, so a caller can refuse a file before anything is sent.
void checkFits(qsizetype nameLength, qint64 size);

// A number field: optional leading spaces, an optional sign, then decimal digits to the end.
std::optional<qint64> parseNumber(QByteArrayView field);

struct Header {
    QByteArray name;
    qint64 size = 0;
};

// What the bytes received so far say. `wanted` is the length the header needs from the start
// of the connection before it can say more (or, once complete, the header's whole length).
struct Scan {
    enum class Status { Incomplete, Bad, Complete };
    Status status = Status::Incomplete;
    qsizetype wanted = NameLengthDigits;
    Header header;
};

// Looks only at the first `wanted` bytes, so data behind the header does no harm.
Scan scan(QByteArrayView received);

// "OK" followed by 14 spaces.
QByteArray reply();
bool isReply(QByteArrayView bytes);
// "CORRUPT" followed by 9 spaces.
QByteArray corruptReply();
bool isCorruptReply(QByteArrayView bytes);

} // namespace streamheader
