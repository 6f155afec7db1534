// A chat peer that floods the chat link at full speed, against one whole copy.
//
//   bench_flood [--mib N] [--line N]
//
// A copy listens on a loopback address; a plain socket on a thread of its own dials its chat
// port and writes N MiB (default 1024) as fast as the copy takes them, as text with a line
// break after every `--line` characters (default 0: no line breaks at all, the pane's worst
// case), then closes. Prints the copy's resident memory before, at its peak and at the end,
// the longest the copy's event loop went without turning (so how long the window would not
// answer), the rate at which the copy took the bytes, and how long after the peer's close the
// copy had let the connection go (the peer closes once its system has delivered all it sent).
#include "app/twocopies.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

qint64 rssKb() {
    QFile f(u"/proc/self/status"_s);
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

} // namespace

int main(int argc, char** argv) {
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
