/*
 * Plays tennis on a Court passed by reference, keeping nothing between calls. tick() turns the
 * ball at the sides, then at the bats through overlaps() and bounce(), then scores, steers the
 * host's bat and moves the ball last, so its tests see the ball where it stood on entry.
 * steerGuest() changes only Brd2Left.
 */
#include "games/tenniscourt.h"

namespace tennis {

namespace {

using C = Court;

// The guest reports its bat's place unchecked, so sums with a bat's left are taken wide.
using Wide = std::int64_t;

std::int32_t plusOne(std::int32_t n) {
    // A count that has run all the way up wraps round rather than overflowing.
    return std::int32_t(std::uint32_t(n) + 1u);
}

bool overlaps(Wide ballLeft, Wide batLeft) {
    return ballLeft + C::BallSize > batLeft && batLeft + C::BatWidth > ballLeft;
}

void bounce(Court& court, Wide batLeft) {
    if (court.BallDY <= -2 || court.BallDY >= 2) {
        court.BallDY = court.BallDY / -2; // truncates toward zero: 2 gives -1, -2 gives 1
        return;
    }
    // With the bat at 90, c is 98 and m is BallLeft + 4, so a ball at 93 to 95 counts as the
    // middle.
    const Wide c = batLeft + C::BatWidth / 2;
    const Wide m = Wide(court.BallLeft) + C::BallSize / 2;
    // Struck near the middle, a slow ball comes back twice as fast.
    court.BallDY = inByteRange(m, c - 1, c + 1) ? -2 * court.BallDY : -court.BallDY;
}

} // namespace

bool inByteRange(std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < 0 || value > 255)
        return false;
    // Bounds 255 and 257 become 255 and 1, which no value can satisfy.
    const auto lo = std::uint8_t(std::uint64_t(low));
    const auto hi = std::uint8_t(std::uint64_t(high));
    return lo <= value && value <= hi;
}

void resetCourt(Court& court) {
    court.Brd1Left = C::StartBatLeft;
    court.Brd2Left = C::StartBatLeft;
    court.BallTop = C::StartBallTop;
    court.BallLeft = C::StartBallLeft;
    // A slow step keeps its direction: -1 still serves upwards, while -2 becomes 1.
    if (court.BallDY > 1 || court.BallDY < -1)
        court.BallDY = 1;
}

Point tick(Court& court, Keys keys) {
    Point scored = Point::None;
    if (court.BallLeft < C::RctLeft)
        court.BallDX = -court.BallDX;
    // The right limit is 121: a ball at 122 turns, and with a step of 1 this tick's move brings it
    // back to 121, so it is not turned again.
    if (court.BallLeft > C::RctLeft + C::RctWidth - C::BallSize)
        court.BallDX = -court.BallDX;

    // Ball tops 8 to 13 meet the guest's bat, and 70 to 75 the host's below.
    if (inByteRange(court.BallTop, C::Brd2Top + C::BatHeight - 4, C::Brd2Top + C::BatHeight + 1) &&
        overlaps(court.BallLeft, court.Brd2Left))
        bounce(court, court.Brd2Left);
    if (inByteRange(Wide(court.BallTop) + C::BallSize, C::Brd1Top - 1, C::Brd1Top + 4) &&
        overlaps(court.BallLeft, court.Brd1Left))
        bounce(court, court.Brd1Left);

    if (court.BallTop < C::Brd2Top) {
        court.ServerScore = plusOne(court.ServerScore);
        scored = Point::Host;
        resetCourt(court);
    }
    // Sees the court as the host's point left it.
    if (court.BallTop > C::Brd1Top + C::BatHeight) {
        court.ClientScore = plusOne(court.ClientScore);
        scored = Point::Guest;
        resetCourt(court);
    }

    // Evaluated afresh for each key, so the right key sees the clamped place: held at 113, the bat
    // drops to 111, then steps to 112.
    const auto inside = [&] { return C::RctLeft < court.Brd1Left && court.Brd1Left < C::BatLimit; };
    if (keys.left && inside())
        --court.Brd1Left;
    if (court.Brd1Left <= C::RctLeft)
        court.Brd1Left = C::RctLeft + 2;
    if (court.Brd1Left >= C::BatLimit)
        court.Brd1Left = C::BatLimit - 2;
    if (keys.right && inside())
        ++court.Brd1Left;

    court.BallLeft += court.BallDX;
    court.BallTop += court.BallDY;
    return scored;
}

void steerGuest(Court& court, Keys keys) {
    if (keys.left && court.Brd2Left > C::RctLeft)
        --court.Brd2Left;
    if (keys.right && court.Brd2Left < C::BatLimit)
        ++court.Brd2Left;
    // Clamped after both steps and even with no key held, so a right step from 112 ends at 112
    // again.
    if (court.Brd2Left <= C::RctLeft)
        court.Brd2Left = C::RctLeft + 2;
    if (court.Brd2Left >= C::BatLimit)
        court.Brd2Left = C::BatLimit - 1;
}

} // namespace tennis
