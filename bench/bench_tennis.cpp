// The tennis tick's period and cost between two whole copies over loopback, against a bare
// re-armed timer of the same interval measured in the same run.
//
//   bench_tennis [--ticks N] [--file SIZE]
//
// First a bare single-shot 25 ms timer, re-armed in its handler, runs N periods. Then two
// copies connect on a loopback pair, the host starts a game, and N ticks of its Timer1 are
// measured: the period from one tick's start to the next one's, and the tick's own time.
// Then the same while the guest sends the host a file of SIZE bytes (default 256M) again and
// again, both copies in this process, so on one thread: once between copies on the plain
// links, once between copies that encrypt them, paired first; only the periods that begin and
// end while a file goes count. Prints the median, the 99th percentile and the maximum of each.
#include "app/twocopies.h"
#include "benchsupport.h"
#include "files/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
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

// What goes on beside the game while its ticks are measured.
enum class Load { None, PlainFile, EncryptedFile };

// Two copies, linked; encrypting ones paired first.
struct LinkedCopies {
    TestCopy a{1, false}, b{2, false};
    bool link(bool encrypted) {
        for (TestCopy* c : {&a, &b}) {
            c->encryption = encrypted;
            c->start();
        }
        if (!TwoCopies::dial(b, a))
            return false;
        const QString mark = u"(шифровано)"_s;
        return !encrypted ||
               QTest::qWaitFor(
                   [&] { return a.status().endsWith(mark) && b.status().endsWith(mark); }, 10000);
    }
    void printErrors() const {
        for (const TestCopy* c : {&a, &b})
            for (const QString& e : c->dialogs.errors())
                std::fprintf(stderr, "%s\n", qPrintable(e));
    }
};

bool tennisTicks(int ticks, Load load, const QString& file, std::vector<qint64>& periods,
                 std::vector<qint64>& bodies, int* sends = nullptr) {
    LinkedCopies t;
    if (!t.link(load == Load::EncryptedFile)) {
        t.printErrors();
        return fail("the two copies did not connect");
    }
    TennisGame& host = *t.a.form().tennis;
    if (!QTest::qWaitFor([&] { return host.TennisHost(); }))
        return fail("the tennis link did not come up");

    const StreamClient& sender = t.b.files().transfer.FClient;
    QElapsedTimer clock;
    clock.start();
    qint64 lastStart = -1;
    bool lastBusy = false;
    QEventLoop loop;
    host.Timer1.onTimer = [&, tick = host.Timer1.onTimer] {
        const qint64 start = clock.nsecsElapsed();
        tick();
        const bool busy = load == Load::None || sender.isSendingData();
        if (busy)
            bodies.push_back(clock.nsecsElapsed() - start);
        if (lastStart >= 0 && busy && lastBusy && int(periods.size()) < ticks)
            periods.push_back(start - lastStart);
        lastStart = start;
        lastBusy = busy;
        if (int(periods.size()) == ticks)
            loop.quit();
    };
    t.a.form().ui.ST->click();
    if (load == Load::None) {
        QTimer::singleShot(ticks * IntervalMs * 4, &loop, [&] { loop.exit(1); });
        if (loop.exec() != 0)
            return fail("the game stopped ticking");
    } else {
        // Each click returns once the host has the whole file; the game ticks meanwhile.
        QElapsedTimer limit;
        limit.start();
        while (int(periods.size()) < ticks) {
            if (limit.elapsed() > qint64(ticks) * IntervalMs * 40)
                return fail("too few ticks while the file went");
            t.b.dialogs.queue({true, file, {}, {}});
            t.b.files().ui.Search->click();
            t.b.files().ui.BSend->click();
            if (!t.a.dialogs.errors().isEmpty() || !t.b.dialogs.errors().isEmpty()) {
                t.printErrors();
                return fail("the file did not go");
            }
            if (sends)
                ++*sends;
        }
    }
    t.a.form().ui.SToT->click();
    const QString guestBall = u"%1/%2"_s.arg(t.b.form().ui.Ball->x()).arg(t.b.form().ui.Ball->y());
    std::printf("points %d:%d on the host, the guest's ball last at %s\n", host.court.ServerScore,
                host.court.ClientScore, qPrintable(guestBall));
    return true;
}

bool writeFile(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024 + 13, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x >> 56);
    }
    for (qint64 at = 0; at < size;) {
        const qint64 n = std::min<qint64>(block.size(), size - at);
        if (f.write(block.constData(), n) != n)
            return false;
        at += n;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int ticks = 400;
    qint64 fileSize = qint64(256) * 1024 * 1024;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--ticks"_s && i + 1 < args.size())
            ticks = std::max(10, args[++i].toInt());
        else if (args[i] == u"--file"_s && i + 1 < args.size())
            fileSize = std::max<qint64>(1, bench::parseSize(args[++i]));
    }

    const Spread bare = spread(bareTimer(ticks));
    std::vector<qint64> periods, bodies;
    if (!tennisTicks(ticks, Load::None, {}, periods, bodies))
        return 1;
    const Spread period = spread(periods);
    const Spread body = spread(bodies);

    QTemporaryDir dir;
    const QString file = dir.filePath(u"file.bin"_s);
    if (!dir.isValid() || !writeFile(file, fileSize)) {
        fail("cannot write the file to send");
        return 1;
    }
    std::vector<qint64> plainPeriods, plainBodies, tlsPeriods, tlsBodies;
    int plainSends = 0, tlsSends = 0;
    if (!tennisTicks(ticks, Load::PlainFile, file, plainPeriods, plainBodies, &plainSends) ||
        !tennisTicks(ticks, Load::EncryptedFile, file, tlsPeriods, tlsBodies, &tlsSends))
        return 1;
    const Spread plain = spread(plainPeriods);
    const Spread tls = spread(tlsPeriods);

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
    std::printf("while a file of %lld bytes goes, %d sends plain, %d encrypted:\n",
                static_cast<long long>(fileSize), plainSends, tlsSends);
    print("period, plain file", plain);
    print("period, encrypted file", tls);
    std::printf("encrypted over plain: median %+.3f ms, p99 %+.3f ms, max %+.3f ms (target "
                "within 1 ms)\n",
                (tls.median - plain.median) / 1000.0, (tls.p99 - plain.p99) / 1000.0,
                (tls.max - plain.max) / 1000.0);
    return 0;
}
