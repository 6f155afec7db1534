// The sticks board on the wire: "@S" and one digit per stick, b1 to b21 in order.
#pragma once

#include <QString>
#include <array>

namespace sticks {

inline constexpr int StickCount = 21;
// true: the stick is pressed (taken by either player).
using Board = std::array<bool, StickCount>;

// "@S" followed by "1" for a pressed stick and "0" for one that is not: 23 characters.
QString encodeBoard(const Board& board);

// Reads characters 3 to 23 of a board message (the "@S" is not looked at, anything after
// the 23rd character is ignored); any non-zero digit counts as pressed. The message is
// checked whole first: a short one or a non-digit among the 21 throws Error, so a bad
// message can never be half applied.
Board decodeBoard(const QString& message);

int pressedCount(const Board& board);

} // namespace sticks
