// A chat peer that floods the chat link at full speed, against one whole copy; or the control
// link with pranks, against the real program.
//
//   bench_flood [--mib N] [--line N]
//   bench_flood --pranks [--cursor] [--seconds N] [--every-ms N] [--xvfb DISPLAY|any]
//
// A copy listens on a loopback address; a plain socket on a thread of its own dials its chat
// port and writes N MiB (default 1024) as fast as the copy takes them, as text with a line
// break after every `--line` characters (default 0: no line breaks at all, the pane's worst
// case), then closes. Prints the copy's resident memory before, at its peak and at the end,
// the longest the copy's event loop went without turning (so how long the window would not
// answer), the rate at which the copy took the bytes, and how long after the peer's close the
// copy had let the connection go (the peer closes once its system has delivered all it sent).
//
// With --pranks the built program runs in a process of its own, in fresh folders, on the
// benchmark's loopback address; the peer dials its chat link, then its control link, and sends
// one picture prank ("~1" and a digit, the digits in turn; "~2" and a digit but 9, a cursor
// prank, with --cursor) every N ms (default 2) for N seconds (default 10). Prints the program's
// resident memory before, at its peak, and once the last drawing has had time to go, and fails when
// it grew by 64 MiB or more. The program draws offscreen, or with --xvfb on an X server the
// benchmark starts (at 1920x1080) on that display number, or on one it picks with "any".
#include "app/twocopies.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

qint64 rssKb(const QString& pid = u"self"_s) {
    QFile f(u"/proc/%1/status"_s.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

sockaddr_in v4(const QHostAddress& a, quint16 port) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_port = htons(port);
    s.sin_addr.s_addr = htonl(a.toIPv4Address());
    return s;
}

struct Flood {
    std::atomic<qint64> sent{0};
    std::atomic<bool> closed{false};
    std::atomic<qint64> closedAtNs{0};
};

// Blocking writes until `total` bytes are out, then a close.
void flood(const QHostAddress& from, const QHostAddress& to, qint64 total, int line, Flood& f,
           const QElapsedTimer& clock) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in src = v4(from, 0), dst = v4(to, 1030);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&dst), sizeof dst) != 0) {
        std::perror("bench_flood: dial");
        std::exit(1);
    }
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char('a' + i % 26);
    if (line > 0) // CR LF ends each line; the chunk's size is not a multiple: lines drift
        for (qsizetype i = line; i + 1 < chunk.size(); i += line + 2) {
            chunk[i] = '\r';
            chunk[i + 1] = '\n';
        }
    while (f.sent < total) {
        const qint64 n =
            ::write(fd, chunk.constData(), size_t(std::min<qint64>(chunk.size(), total - f.sent)));
        if (n <= 0) {
            std::perror("bench_flood: write");
            break;
        }
        f.sent += n;
    }
    // Closed once the copy's side holds all: what our own system still had to send would
    // only delay the close's arrival, whatever the copy does.
    for (int queued = 1; ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0;)
        ::usleep(1000);
    f.closedAtNs = clock.nsecsElapsed();
    ::close(fd);
    f.closed = true;
}

// A plain socket from `from`, dialled into `to`:`port`; -1 until something listens there.
int dial(const QHostAddress& from, const QHostAddress& to, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in src = v4(from, 0), dst = v4(to, port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&src), sizeof src) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&dst), sizeof dst) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Retries for up to 20 s: the program is still starting, or has not yet opened the link.
int dialWhenUp(const QHostAddress& from, const QHostAddress& to, quint16 port) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (const int fd = dial(from, to, port); fd >= 0)
            return fd;
        if (waited.hasExpired(20000))
            return -1;
        ::usleep(20 * 1000);
    }
}

struct PrankOptions {
    bool cursor = false;
    int seconds = 10;
    int everyMs = 2;
    QString xvfb; // empty: offscreen
};

// An X server of the benchmark's own, ended with it.
class XServer {
public:
    bool start(const QString& display) {
        QStringList args;
        if (display != u"any"_s)
            args << u":"_s + display;
        // It writes the display it listens on to its output once it takes clients.
        args << u"-displayfd"_s << u"1"_s << u"-screen"_s << u"0"_s << u"1920x1080x24"_s
             << u"-nolisten"_s << u"tcp"_s;
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(u"Xvfb"_s, args);
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains('\n') && !waited.hasExpired(20000) &&
               process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            out += process_.readAllStandardOutput();
        }
        display_ = u":"_s + QString::fromLatin1(out.trimmed());
        return out.contains('\n');
    }
    ~XServer() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        process_.waitForFinished(5000);
    }
    QString display() const { return display_; }
    // What the program holds in the server (windows, pictures, cursors) shows here.
    qint64 rssKb() const {
        return process_.state() == QProcess::Running
                   ? ::rssKb(QString::number(process_.processId()))
                   : -1;
    }

private:
    QProcess process_;
    QString display_;
};

int prankFlood(const PrankOptions& o) {
    XServer xServer;
    if (!o.xvfb.isEmpty() && !xServer.start(o.xvfb)) {
        std::fprintf(stderr, "bench_flood: Xvfb did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    for (const QString& sub : {u"tmp"_s, u"data"_s, u"config"_s, u"run"_s})
        QDir(dir.path()).mkpath(sub);
    QFile::setPermissions(dir.filePath(u"run"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, dir.path());
    env.insert(u"TMPDIR"_s, dir.filePath(u"tmp"_s));
    env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, dir.filePath(u"run"_s));
    if (o.xvfb.isEmpty()) {
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    } else {
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"DISPLAY"_s, xServer.display());
    }
    const QHostAddress program = testAddress(1), peer = testAddress(2);
    QProcess copy;
    copy.setProcessEnvironment(env);
    copy.setWorkingDirectory(dir.path());
    copy.setProcessChannelMode(QProcess::ForwardedChannels);
    copy.start(QStringLiteral(TOLCHAT_PROGRAM), {u"--bind"_s, program.toString()});
    if (!copy.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_flood: the program did not start\n");
        return 1;
    }
    const QString pid = QString::number(copy.processId());
    // The process's end is seen only when asked for: no event loop turns here.
    auto running = [&] { return copy.state() == QProcess::Running && !copy.waitForFinished(0); };
    auto stop = [&] {
        copy.terminate();
        copy.waitForFinished(10000);
    };
    // The control link opens once the chat link is up.
    const int chat = dialWhenUp(peer, program, 1030);
    const int control = chat >= 0 ? dialWhenUp(peer, program, 1130) : -1;
    if (control < 0) {
        std::fprintf(stderr, "bench_flood: the program's chat and control links did not open\n");
        stop();
        return 1;
    }
    // Each prank in a segment of its own, as a peer sends them one at a time.
    const int noDelay = 1;
    ::setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    ::usleep(1000 * 1000); // the program settles after the links came up
    const qint64 before = rssKb(pid), xBefore = xServer.rssKb();

    qint64 peak = before, xPeak = xBefore, sent = 0;
    QElapsedTimer clock, sampled;
    clock.start();
    sampled.start();
    const qint64 stepNs = qint64(o.everyMs) * 1000 * 1000;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (!clock.hasExpired(qint64(o.seconds) * 1000) && running()) {
        // Picture 9 has no cursor form: its box would stop the cursor pranks behind it.
        const QByteArray prank =
            o.cursor ? "~2"_ba + char('0' + sent % 9) : "~1"_ba + char('0' + sent % 10);
        if (::write(control, prank.constData(), size_t(prank.size())) != prank.size()) {
            std::perror("bench_flood: write");
            break;
        }
        ++sent;
        if (sampled.hasExpired(50)) {
            peak = std::max(peak, rssKb(pid));
            xPeak = std::max(xPeak, xServer.rssKb());
            sampled.restart();
        }
        next.tv_nsec += stepNs;
        while (next.tv_nsec >= 1000 * 1000 * 1000) {
            next.tv_nsec -= 1000 * 1000 * 1000;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    const double seconds = double(clock.elapsed()) / 1000;
    // A drawing lives 5 s; what is left after 6 s more is what the flood kept.
    QElapsedTimer settling;
    settling.start();
    while (!settling.hasExpired(6000) && running()) {
        peak = std::max(peak, rssKb(pid));
        xPeak = std::max(xPeak, xServer.rssKb());
        ::usleep(50 * 1000);
    }
    const bool ran = running();
    const qint64 after = ran ? rssKb(pid) : -1, xAfter = xServer.rssKb();
    ::close(control);
    ::close(chat);
    stop();

    const double growthMiB = double(peak - before) / 1024;
    std::printf("prank flood      %lld %s pranks in %.1f s (one every %d ms), %s\n", sent,
                o.cursor ? "cursor" : "picture", seconds, o.everyMs,
                o.xvfb.isEmpty() ? "offscreen" : qPrintable(u"on Xvfb "_s + xServer.display()));
    std::printf("RSS before       %.1f MiB\n", double(before) / 1024);
    std::printf("RSS peak         %.1f MiB (+%.1f MiB; target: under +64 MiB)\n",
                double(peak) / 1024, growthMiB);
    if (ran)
        std::printf("RSS 6 s later    %.1f MiB\n", double(after) / 1024);
    else
        std::printf("the program ended during the flood\n");
    if (!o.xvfb.isEmpty())
        std::printf("X server RSS     %.1f MiB before, %.1f MiB at its peak, %.1f MiB 6 s later\n",
                    double(xBefore) / 1024, double(xPeak) / 1024, double(xAfter) / 1024);
    return ran && growthMiB < 64 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--pranks") {
        QCoreApplication app(argc, argv);
        PrankOptions o;
        for (int i = 2; i < argc; ++i) {
            const QByteArray opt = argv[i];
            const bool hasValue = i + 1 < argc;
            if (opt == "--cursor")
                o.cursor = true;
            else if (opt == "--seconds" && hasValue)
                o.seconds = QByteArray(argv[++i]).toInt();
            else if (opt == "--every-ms" && hasValue)
                o.everyMs = std::max(1, QByteArray(argv[++i]).toInt());
            else if (opt == "--xvfb" && hasValue)
                o.xvfb = QString::fromLocal8Bit(argv[++i]);
            else {
                std::fprintf(stderr, "usage: bench_flood --pranks [--cursor] [--seconds N] "
                                     "[--every-ms N] [--xvfb DISPLAY|any]\n");
                return 2;
            }
        }
        return prankFlood(o);
    }
    QApplication app(argc, argv);
    qint64 mib = 1024;
    int line = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray opt = argv[i];
        if (opt == "--mib")
            mib = QByteArray(argv[i + 1]).toLongLong();
        else if (opt == "--line")
            line = QByteArray(argv[i + 1]).toInt();
    }
    const qint64 total = mib * 1024 * 1024;

    TestCopy copy(1);
    ChatLinks& links = copy.links();
    if (!links.ServerSocket.isActive()) {
        std::fprintf(stderr, "bench_flood: the copy does not listen on %s\n",
                     qPrintable(copy.address.toString()));
        return 1;
    }
    copy.form().show();
    // Settle, then the memory the copy starts from.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 before = rssKb();

    Flood f;
    clock.restart();
    std::thread peer(flood, testAddress(2), copy.address, total, line, std::ref(f),
                     std::cref(clock));

    qint64 peak = before, longestStallNs = 0, lastTurn = clock.nsecsElapsed();
    qint64 freedAtNs = -1;
    bool connected = false;
    QTimer sample;
    sample.setInterval(10);
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestStallNs = std::max(longestStallNs, now - lastTurn);
        lastTurn = now;
        peak = std::max(peak, rssKb());
        connected = connected || links.ServerSocket.connectionCount() > 0;
        if (f.closed && connected && links.ServerSocket.connectionCount() == 0) {
            freedAtNs = now;
            app.quit();
        }
    });
    sample.start();
    QTimer::singleShot(30 * 60 * 1000, &app, [&] { app.quit(); }); // gives up after 30 min
    app.exec();
    peer.join();
    const qint64 after = rssKb();

    const double seconds = double(f.closedAtNs) / 1e9;
    std::printf("flood            %lld MiB, %s\n", mib,
                line > 0 ? qPrintable(u"a line break every %1 characters"_s.arg(line))
                         : "no line breaks");
    std::printf("taken in         %.1f s (%.1f MiB/s)\n", seconds, double(mib) / seconds);
    std::printf("RSS before       %.1f MiB\n", double(before) / 1024);
    std::printf("RSS peak         %.1f MiB (+%.1f MiB)\n", double(peak) / 1024,
                double(peak - before) / 1024);
    std::printf("RSS at the end   %.1f MiB\n", double(after) / 1024);
    std::printf("longest stall    %.1f ms (event loop, sampled every 10 ms)\n",
                double(longestStallNs) / 1e6);
    if (freedAtNs >= 0)
        std::printf("slot freed       %.0f ms after the peer's close\n",
                    double(freedAtNs - f.closedAtNs) / 1e6);
    else
        std::printf("slot freed       not within the run\n");
    std::printf("Memo2            %d lines, %d characters\n",
                copy.form().ui.Memo2->document()->blockCount(),
                copy.form().ui.Memo2->document()->characterCount());
    return freedAtNs >= 0 ? 0 : 1;
}
