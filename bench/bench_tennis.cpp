// The tennis tick's period and cost between two whole copies over loopback, against a bare
// re-armed timer of the same interval measured in the same run.
//
//   bench_tennis [--ticks N]
//
// First a bare single-shot 25 ms timer, re-armed in its handler, runs N periods. Then two
// copies connect on a loopback pair, the host starts a game, and N ticks of its Timer1 are
// measured: the period from one tick's start to the next one's, and the tick's own time.
// Prints the median, the 99th percentile and the maximum of each.
#include "app/twocopies.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int IntervalMs = 25;

struct Spread {
    double median, p99, max;
};

// In microseconds.
Spread spread(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    const auto at = [&](double q) { return ns[size_t(q * double(ns.size() - 1) + 0.5)] / 1000.0; };
    return {at(0.5), at(0.99), ns.back() / 1000.0};
}

void print(const char* what, const Spread& s) {
    std::printf("%-22s median %9.1f us   p99 %9.1f us   max %9.1f us\n", what, s.median, s.p99,
                s.max);
}

// Periods of a bare timer that starts its next interval when its handler returns.
std::vector<qint64> bareTimer(int periods) {
    std::vector<qint64> out;
    QElapsedTimer clock;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    qint64 last = -1;
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            out.push_back(now - last);
        last = now;
        if (int(out.size()) == periods)
            loop.quit();
        else
            timer.start(IntervalMs);
    });
    clock.start();
    timer.start(IntervalMs);
    loop.exec();
    return out;
}

bool fail(const char* text) {
    std::fprintf(stderr, "error: %s\n", text);
    return false;
}

bool tennisTicks(int ticks, std::vector<qint64>& periods, std::vector<qint64>& bodies) {
    TwoCopies t;
    if (!t.connect()) {
        for (TestCopy* c : {&t.a, &t.b})
            for (const QString& e : c->dialogs.errors())
                std::fprintf(stderr, "%s\n", qPrintable(e));
        return fail("the two copies did not connect");
    }
    TennisGame& host = *t.a.form().tennis;
    if (!QTest::qWaitFor([&] { return host.TennisHost(); }))
        return fail("the tennis link did not come up");

    QElapsedTimer clock;
    clock.start();
    qint64 lastStart = -1;
    QEventLoop loop;
    host.Timer1.onTimer = [&, tick = host.Timer1.onTimer] {
        const qint64 start = clock.nsecsElapsed();
        tick();
        bodies.push_back(clock.nsecsElapsed() - start);
        if (lastStart >= 0)
            periods.push_back(start - lastStart);
        lastStart = start;
        if (int(periods.size()) == ticks)
            loop.quit();
    };
    t.a.form().ui.ST->click();
    QTimer::singleShot(ticks * IntervalMs * 4, &loop, [&] { loop.exit(1); });
    if (loop.exec() != 0)
        return fail("the game stopped ticking");
    t.a.form().ui.SToT->click();
    const QString guestBall = u"%1/%2"_s.arg(t.b.form().ui.Ball->x()).arg(t.b.form().ui.Ball->y());
    std::printf("points %d:%d on the host, the guest's ball last at %s\n", host.court.ServerScore,
                host.court.ClientScore, qPrintable(guestBall));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int ticks = 400;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--ticks"_s && i + 1 < args.size())
            ticks = std::max(10, args[++i].toInt());
    }

    const Spread bare = spread(bareTimer(ticks));
    std::vector<qint64> periods, bodies;
    if (!tennisTicks(ticks, periods, bodies))
        return 1;
    const Spread period = spread(periods);
    const Spread body = spread(bodies);

    std::printf("%d periods of a %d ms timer each\n", ticks, IntervalMs);
    print("bare timer period", bare);
    print("tennis tick period", period);
    print("tennis tick body", body);
    const double medianGap = (period.median - bare.median) / 1000.0;
    const double p99Gap = (period.p99 - bare.p99) / 1000.0;
    std::printf("period median over the bare timer's: %+.3f ms (target within 0.4 ms)\n",
                medianGap);
    std::printf("period p99 over the bare timer's:    %+.3f ms (target within 2 ms)\n", p99Gap);
    std::printf("tick body median: %.1f us (target under 50 us)\n", body.median);
    return 0;
}
