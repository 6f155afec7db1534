// The texts of the tennis link: the host's state frame and the guest's bat reply, both ways.
//
// Nothing on the link is framed; each read is taken as one message:
//   command = "StartTennis" | "StopTennis"                       either way
//   frame   = "l" n CR "bl" n CR "bt" n CR "CC" n CR "SC" n CR   host to guest
//   reply   = "l" n                                              guest to host
//   n       = ["-"] digit {digit}                                 decimal, no leading zeros
// The frame carries the host's bat, the ball's left and top, the guest's and the host's
// points; the reply carries the guest's bat.
#pragma once

#include "games/tenniscourt.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace tennis {

inline constexpr char16_t ReplyMark = u'l';

// A decimal integer that fits 32 bits: an optional sign and at least one digit, nothing else.
std::optional<std::int32_t> parseDecimal(QStringView text);

QString encodeFrame(const Court& court);

// A frame as far as it could be read. Lines end at CR, LF or CR LF, text after the last end
// being a last line; they are taken by position, their labels never examined, and lines
// after the fifth are ignored. Reading stops at the first missing line or bad number.
struct Frame {
    int read = 0; // good lines, in order: all five when `error` is empty
    int brd1Left = 0;
    int ballLeft = 0;
    int ballTop = 0;
    std::int32_t clientScore = 0;
    std::int32_t serverScore = 0;
    // The score lines' numbers as they came, which the guest shows as they are.
    QString clientText;
    QString serverText;
    QString error;
};
Frame decodeFrame(const QString& text);
// Puts the lines that were read into the court.
void apply(const Frame& frame, Court& court);

QString encodeBatReply(int brd2Left);
// The bat's left from a read that starts with "l". Replies glued together in one read give
// the last one; a reply that carries no number gives 0.
int decodeBatReply(const QString& text);

} // namespace tennis
