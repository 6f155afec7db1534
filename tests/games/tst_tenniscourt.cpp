// The host's tick and the guest's steering over the court value, row by row.
#include "games/tenniscourt.h"

#include <QTest>

using tennis::Court;
using tennis::Point;

// Lets Court and Point be columns of a test table. The macro has to stand outside every namespace,
// hence the full names.
Q_DECLARE_METATYPE(tennis::Court)
Q_DECLARE_METATYPE(tennis::Point)

namespace {

// A plain aggregate, so a row can write its ball as {94, 42, 1, 1}: place first, then step.
struct Ball {
    int left, top, dx, dy;
};

// Brd1 is the host's bat at the bottom and Brd2 the guest's at the top. Both default to 90, the
// place a point puts them back to, so a row names only what differs.
Court court(Ball b, int brd1 = 90, int brd2 = 90, int server = 0, int client = 0) {
    Court c;
    c.BallLeft = b.left;
    c.BallTop = b.top;
    c.BallDX = b.dx;
    c.BallDY = b.dy;
    c.Brd1Left = brd1;
    c.Brd2Left = brd2;
    c.ServerScore = server;
    c.ClientScore = client;
    return c;
}

} // namespace

namespace tennis {
// Shown when a row fails.
char* toString(const Court& c) {
    // Has to live in Court's own namespace, where QCOMPARE finds it by argument lookup. The
    // returned string is allocated, and QTest frees it.
    return QTest::toString(QStringLiteral("ball %1/%2 step %3/%4 bats %5/%6 score %7:%8")
                               .arg(c.BallLeft)
                               .arg(c.BallTop)
                               .arg(c.BallDX)
                               .arg(c.BallDY)
                               .arg(c.Brd1Left)
                               .arg(c.Brd2Left)
                               .arg(c.ServerScore)
                               .arg(c.ClientScore));
}
} // namespace tennis

// Every row gives a whole court before and after, so a rule that disturbs a value it should leave
// alone fails as well. The rows sit in pairs on both sides of a limit.
class TestTennisCourt : public QObject {
    Q_OBJECT
private slots:
    void tick_data();
    void tick();
    void steerGuest_data();
    void steerGuest();
    void byteRange_data();
    void byteRange();
};

void TestTennisCourt::tick_data() {
    QTest::addColumn<Court>("before");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    QTest::addColumn<Court>("after");
    QTest::addColumn<Point>("point");
    // Most rows score nothing and hold no key, so the point and the two keys come last with
    // defaults.
    const auto row = [](const char* name, Court before, Court after, Point p = Point::None,
                        bool left = false, bool right = false) {
        QTest::newRow(name) << before << left << right << after << p;
    };

    // Left and top each grow by their step: 94 + 1 and 42 + 1.
    row("a free step", court({94, 42, 1, 1}), court({95, 43, 1, 1}));
    // The sides.
    row("left 63 turns right", court({63, 42, -1, 1}), court({64, 43, 1, 1}));
    // The side is tested before the step: at 64 the ball still moves on to 63, and at 63 it turns
    // first and comes back to 64.
    row("left 64 goes on", court({64, 42, -1, 1}), court({63, 43, -1, 1}));
    row("left 122 turns left", court({122, 42, 1, 1}), court({121, 43, -1, 1}));
    row("left 121 goes on", court({121, 42, 1, 1}), court({122, 43, 1, 1}));
    // The top bat at 90: its centre is 98, the ball's is its left + 4.
    row("centre struck doubles", court({94, 13, 1, -1}), court({95, 15, 1, 2}));
    // The ball's centre is 95 + 4 = 99, one off the bat's 98, which still counts as the middle:
    // the step turns from -1 to 2 and the top goes from 13 to 15.
    row("centre + 1 doubles", court({95, 13, 1, -1}), court({96, 15, 1, 2}));
    row("centre - 1 doubles", court({93, 13, 1, -1}), court({94, 15, 1, 2}));
    // Centre 100 is two off, so the step only changes sign.
    row("centre + 2 turns alike", court({96, 13, 1, -1}), court({97, 14, 1, 1}));
    row("centre - 2 turns alike", court({92, 13, -1, -1}), court({91, 14, -1, 1}));
    row("top 8 still strikes", court({100, 8, 1, -1}), court({101, 9, 1, 1}));
    row("top 14 not yet", court({100, 14, 1, -1}), court({101, 13, 1, -1}));
    row("top 7 past the bat", court({100, 7, 1, -1}), court({101, 6, 1, -1}));
    // A ball already at speed 2 comes back at 1, although it hits the very centre.
    row("fast ball halves on the top bat", court({94, 12, 1, -2}), court({95, 13, 1, 1}));
    // The ball is moving away from the bat and is turned all the same: its place decides, not its
    // direction.
    row("struck again inside the window", court({94, 11, 1, 2}), court({95, 10, 1, -1}));
    row("ball beside the bat's left end", court({81, 13, 1, -1}), court({82, 12, 1, -1}));
    // The bat reaches 12 to either side of its centre: left 82 gives centre 86 and left 106 gives
    // 110, both struck, while 81 and 107 miss.
    row("ball touching the bat's left end", court({82, 13, 1, -1}), court({83, 14, 1, 1}));
    row("ball touching the bat's right end", court({106, 13, 1, -1}), court({107, 14, 1, 1}));
    row("ball beside the bat's right end", court({107, 13, 1, -1}), court({108, 12, 1, -1}));
    // The ball would meet a bat at 90, but that one is the host's; the guest's at 70 has its
    // centre at 78, too far away.
    row("guest's bat elsewhere", court({94, 13, 1, -1}, 90, 70), court({95, 12, 1, -1}, 90, 70));
    // The bottom bat: the ball's bottom 79 to 84.
    row("bottom: top 70 at the centre", court({94, 70, 1, 1}), court({95, 68, 1, -2}));
    // The ball's bottom is its top + 9, so tops 70 to 75 are the window.
    row("bottom: top 75 off centre", court({100, 75, 1, 1}), court({101, 74, 1, -1}));
    row("bottom: top 69 not yet", court({100, 69, 1, 1}), court({101, 70, 1, 1}));
    row("bottom: top 76 past it", court({100, 76, 1, 1}), court({101, 77, 1, 1}));
    row("fast ball halves on the bottom bat", court({90, 72, -1, 2}), court({89, 71, -1, -1}));
    // Points: the court is reset and the ball still takes its step from there.
    row("top 2: the host's point", court({80, 2, -1, -1}, 70, 100, 4, 5),
        court({93, 41, -1, -1}, 90, 90, 5, 5), Point::Host);
    row("top 3: no point", court({80, 3, -1, -1}), court({79, 2, -1, -1}));
    row("top 90: the guest's point", court({120, 90, 1, 2}, 70, 100, 4, 5),
        court({95, 43, 1, 1}, 90, 90, 4, 6), Point::Guest);
    row("top 89: no point", court({120, 89, 1, 2}), court({121, 91, 1, 2}));
    // The step of -2 becomes 1, so this ball leaves the centre downwards, while the slow ball two
    // rows of points above keeps its -1.
    row("a fast ball's point slows it", court({80, 1, 1, -2}), court({95, 43, 1, 1}, 90, 90, 1, 0),
        Point::Host);
    // The reset comes before the steering: the bat goes from 70 to 90 and then one left to 89, not
    // to 69.
    row("a point, then the host's bat steers", court({80, 2, -1, -1}, 70),
        court({93, 41, -1, -1}, 89, 90, 1, 0), Point::Host, true);
    // The host's bat: moves only strictly inside 64 .. 113, clamps to 66 and 111.
    row("bat left", court({94, 42, 1, 1}, 90), court({95, 43, 1, 1}, 89), Point::None, true);
    row("bat right", court({94, 42, 1, 1}, 90), court({95, 43, 1, 1}, 91), Point::None, false,
        true);
    row("both keys", court({94, 42, 1, 1}, 90), court({95, 43, 1, 1}, 90), Point::None, true, true);
    // The left key acts before the clamp, so the 64 it reaches is caught and becomes 66 in the
    // same tick.
    row("bat at 65 left: to 64, clamped to 66", court({94, 42, 1, 1}, 65),
        court({95, 43, 1, 1}, 66), Point::None, true);
    row("bat at 64 left: clamped, then no move", court({94, 42, 1, 1}, 64),
        court({95, 43, 1, 1}, 66), Point::None, true);
    // The right key acts after the clamp, so 113 stays until the next tick, which brings it to 111
    // before any further move.
    row("bat at 112 right: reaches 113", court({94, 42, 1, 1}, 112), court({95, 43, 1, 1}, 113),
        Point::None, false, true);
    row("bat at 113 right: clamped to 111, moved to 112", court({94, 42, 1, 1}, 113),
        court({95, 43, 1, 1}, 112), Point::None, false, true);
    row("bat at 113 alone: clamped to 111", court({94, 42, 1, 1}, 113), court({95, 43, 1, 1}, 111));
}

void TestTennisCourt::tick() {
    QFETCH(Court, before);
    QFETCH(bool, left);
    QFETCH(bool, right);
    QFETCH(Court, after);
    QFETCH(Point, point);
    // tick() changes the court in place and returns who scored, so it works on a copy of the row's
    // value.
    Court c = before;
    QCOMPARE(tennis::tick(c, {left, right}), point);
    QCOMPARE(c, after);
}

void TestTennisCourt::steerGuest_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    QTest::addColumn<int>("after");
    QTest::newRow("no key") << 90 << false << false << 90;
    QTest::newRow("left") << 90 << true << false << 89;
    QTest::newRow("right") << 90 << false << true << 91;
    QTest::newRow("both") << 90 << true << true << 90;
    // Held at the left end it stands at 65 and 66 on alternate frames.
    QTest::newRow("66 left") << 66 << true << false << 65;
    QTest::newRow("65 left: to 64, clamped to 66") << 65 << true << false << 66;
    QTest::newRow("64 alone: clamped to 66") << 64 << false << false << 66;
    QTest::newRow("111 right") << 111 << false << true << 112;
    // For the guest the clamp follows both keys, so 113 is never left standing, and its upper stop
    // is 112 where the host's is 111.
    QTest::newRow("112 right: to 113, clamped to 112") << 112 << false << true << 112;
    QTest::newRow("113 alone: clamped to 112") << 113 << false << false << 112;
    QTest::newRow("far right: clamped to 112") << 500 << true << false << 112;
}

void TestTennisCourt::steerGuest() {
    QFETCH(int, before);
    QFETCH(bool, left);
    QFETCH(bool, right);
    QFETCH(int, after);
    Court c;
    c.Brd2Left = before;
    Court expected = c;
    expected.Brd2Left = after;
    tennis::steerGuest(c, {left, right});
    // A whole-court comparison, so a change to the ball, the scores or the host's bat would show.
    QCOMPARE(c, expected); // nothing but the guest's bat moves
}

void TestTennisCourt::byteRange_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("high");
    QTest::addColumn<bool>("in");
    QTest::newRow("lower end") << qint64(8) << qint64(8) << qint64(13) << true;
    QTest::newRow("upper end") << qint64(13) << qint64(8) << qint64(13) << true;
    QTest::newRow("above") << qint64(14) << qint64(8) << qint64(13) << false;
    // 264 and 269 become 8 and 13, and 10 lies between them.
    QTest::newRow("bounds taken modulo 256") << qint64(10) << qint64(264) << qint64(269) << true;
    QTest::newRow("negative bound wraps") << qint64(255) << qint64(-1) << qint64(255) << true;
    // The bounds become 255 and 1. A low end above the high end holds nothing; it is not read as
    // running through 0.
    QTest::newRow("wrapped range is empty") << qint64(0) << qint64(255) << qint64(257) << false;
    QTest::newRow("value below 0") << qint64(-1) << qint64(-1) << qint64(1) << false;
    // Only the bounds wrap. Taken modulo 256 the value would be 8 and inside.
    QTest::newRow("value above 255") << qint64(264) << qint64(0) << qint64(255) << false;
}

void TestTennisCourt::byteRange() {
    QFETCH(qint64, value);
    QFETCH(qint64, low);
    QFETCH(qint64, high);
    QFETCH(bool, in);
    QCOMPARE(tennis::inByteRange(value, low, high), in);
}

// The tests work on plain values, so no application object is needed.
QTEST_APPLESS_MAIN(TestTennisCourt)
#include "tst_tenniscourt.moc"
