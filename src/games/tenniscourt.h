// The tennis court as a plain value, and the host's tick and the guest's steering over it.
#pragma once

#include <cstdint>

namespace tennis {

// Positions are relative to the tennis panel. Only the bats' lefts, the ball's left and top,
// the steps and the scores ever change; the rest is the fixed layout of the court.
struct Court {
    static constexpr int RctLeft = 64;
    static constexpr int RctWidth = 66;
    static constexpr int BatWidth = 17;
    static constexpr int BatHeight = 9;
    static constexpr int Brd1Top = 80; // the host's bat, at the bottom on both screens
    static constexpr int Brd2Top = 3;  // the guest's bat, at the top
    static constexpr int BallSize = 9;
    // The rightmost left either bat is steered towards.
    static constexpr int BatLimit = RctLeft + RctWidth - BatWidth;

    static constexpr int StartBatLeft = 90;
    static constexpr int StartBallLeft = 94;
    static constexpr int StartBallTop = 42;

    int Brd1Left = StartBatLeft;
    int Brd2Left = StartBatLeft;
    int BallLeft = StartBallLeft;
    int BallTop = StartBallTop;
    // Pixels per tick; BallDY > 0 moves the ball down, towards the host's bat.
    int BallDX = 1;
    int BallDY = 1;
    std::int32_t ServerScore = 0; // the host's points
    std::int32_t ClientScore = 0; // the guest's points

    friend bool operator==(const Court&, const Court&) = default;
};

struct Keys {
    bool left = false;
    bool right = false;
};

enum class Point { None, Host, Guest };

// Inclusive range test over byte values: both bounds are taken modulo 256, a range whose
// lower bound lies above its upper one is empty, and a value outside 0..255 is never in it.
bool inByteRange(std::int64_t value, std::int64_t low, std::int64_t high);

// The court reset: both bats and the ball back to the middle, a fast vertical step slowed
// to 1 downwards. BallDX and the scores stay.
void resetCourt(Court& court);

// One tick of the host: the sides and the bats turn the ball, a ball past a bat scores (and
// resets the court), the host's bat is steered, and the ball moves one step, also from the
// reset position. Tells which side scored, if any.
Point tick(Court& court, Keys keys);

// The guest moves its own bat one pixel for every state frame it receives.
void steerGuest(Court& court, Keys keys);

} // namespace tennis
