// The file link's receive and send against the machine's own ways of moving a stream.
//
//   bench_stream [SIZE] [--runs N] [--dir FOLDER]
//
// SIZE is the stream size in bytes, with an optional K, M or G suffix (default 1G). A source
// file of that size is written once in a fresh folder under FOLDER (the system's temporary
// folder by default); every receiver writes into that same folder, over loopback, each in a
// child process of its own. Each run measures, one after the other:
//
//   receive   the same kernel-copying sender (the header, when the receiver wants one, then
//             the file with sendfile(2)) feeds the real stream server, a bare receiver that
//             moves the bytes with splice(2) from the socket through a pipe (F_SETPIPE_SZ)
//             into a file, and `socat -u TCP-LISTEN:PORT OPEN:FILE,creat`, once with its
//             default 8 KiB buffer and once with `-b 262144`, the size the server reads at
//             once; the rate is from the connect to the receiver's word that the file is
//             stored (socat: its exit), the CPU time (user + system) the receiver's own, from
//             getrusage of the child (socat: wait4)
//   send      the real stream client and `socat -u OPEN:FILE TCP:...` (both buffers) each
//             send the file to the bare splice receiver; the CPU time is the sender's own
//   file link the real client to the real server, against a plain blocking read/write loop
//             between two sockets, and the server's peak memory growth (VmHWM at the end less
//             VmRSS when it was ready)
//   iperf3    over loopback, for reference
//
// Prints every run, then the medians, each beside its yardstick, with the ratio and whether
// it meets its aim. Every received file is compared with the source.
#include "streamsupport.h"

#include "core/error.h"
#include "files/streamclient.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace bench;

// The sender's piece, as the client writes it; the plain loop reads up to four pieces at
// once, as the server does.
constexpr qint64 PieceSize = 65536;
constexpr qint64 ReceiveChunk = 4 * PieceSize;

// The aims: the program's receive at this share of the splice receiver's rate or more, and
// its CPU time per GiB, receiving and sending, at this share of socat's or less, socat moving
// as much at a time as the server reads (with its default 8 KiB it spends far more).
constexpr double ReceiveAim = 0.9;
constexpr double CpuAim = 0.6;

const QString LoopbackText = u"127.0.0.1"_s;

// Child: the plain blocking loop, socket to file, then one byte back when all is written.
int receivePlain(const QString& dir, qint64 size) {
    quint16 port = 0;
    const int ls = listenPlain(INADDR_LOOPBACK, port);
    if (ls < 0)
        return 1;
    ChildReport report;
    report.ready(port);
    const int s = ::accept(ls, nullptr, nullptr);
    const QString path = dir + u"/plain.bin"_s;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (s < 0 || fd < 0 || !receivePlainInto(s, fd, size, ReceiveChunk))
        return 1;
    report.stored();
    const bool ok = matchesFile(path, Pattern(), size);
    QFile::remove(path);
    report.done(ok);
    drainAndClose(s);
    return ok ? 0 : 2;
}

struct Figures {
    double mibPerS = 0;
    double cpu = 0; // s per GiB of the side measured
    qint64 growthKb = 0;
};

struct Source {
    QString path;
    int fd = -1;
    qint64 size = 0;
};

QStringList childArgs(const QString& mode, const QString& dir, qint64 size) {
    return {mode, dir, QString::number(size)};
}

// The kernel-copying sender feeding a receiver child; `framed`, with the stream header ahead
// and the stream's reply awaited, else with one byte awaited.
bool feedChild(const QStringList& args, bool framed, const Source& src, Figures& out,
               double& feederCpu) {
    Receiver r;
    if (!r.start(args))
        return false;
    const int s = dial(INADDR_LOOPBACK, r.port);
    const qint64 t0 = monotonicNs();
    qint64 cpu = 0;
    const QByteArray head = framed ? streamheader::encode("bench.bin", src.size) : QByteArray();
    if (s < 0 || !sendfileTo(s, src.fd, head, src.size, cpu))
        return false;
    const QByteArray want = framed ? streamheader::reply() : QByteArray("K");
    if (readExactly(s, want.size()) != want)
        return false;
    out.mibPerS = mibPerS(src.size, monotonicNs() - t0);
    ::close(s);
    if (!r.finish())
        return false;
    out.cpu = secondsPerGiB(r.cpu, src.size);
    out.growthKb = r.growthKb;
    feederCpu = secondsPerGiB(cpu, src.size);
    return true;
}

// socat's command line: its default buffer, or one of `block` bytes.
QStringList socat(qint64 block, const QString& from, const QString& to) {
    QStringList argv{u"socat"_s, u"-u"_s};
    if (block > 0)
        argv << u"-b"_s << QString::number(block);
    return argv << from << to;
}

bool receiveSocat(const QString& dir, const Source& src, qint64 block, Figures& out) {
    const quint16 port = freePort(INADDR_LOOPBACK);
    const QString path = dir + u"/socat.bin"_s;
    const pid_t pid = spawn(socat(block, u"TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr"_s.arg(port),
                                  u"OPEN:%1,creat"_s.arg(path)));
    if (pid < 0)
        return false;
    const int s = dial(INADDR_LOOPBACK, port, 10000);
    const qint64 t0 = monotonicNs();
    qint64 cpu = 0;
    bool ok = s >= 0 && sendfileTo(s, src.fd, {}, src.size, cpu) && ::shutdown(s, SHUT_WR) == 0;
    if (s >= 0)
        drainAndClose(s);
    ok = reap(pid, cpu) && ok;
    out.mibPerS = mibPerS(src.size, monotonicNs() - t0);
    out.cpu = secondsPerGiB(cpu, src.size);
    ok = ok && matchesFile(path, Pattern(), src.size);
    QFile::remove(path);
    return ok;
}

// The real client sending the file to the receiver child that `receiverArgs` start.
bool sendTolchat(const QStringList& receiverArgs, const Source& src, Figures& out) {
    Receiver r;
    if (!r.start(receiverArgs))
        return false;
    StderrDialogs dialogs;
    Guard guard(dialogs);
    StreamClient client(guard);
    client.Host = LoopbackText;
    client.Port = r.port;
    client.FromName = u"bench.bin"_s;
    QFile file(src.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 t0 = monotonicNs(), c0 = cpuNs();
    try {
        client.PostStream(file);
    } catch (const Error& e) {
        std::fprintf(stderr, "send failed: %s\n", qPrintable(e.message()));
        return false;
    }
    out.cpu = secondsPerGiB(cpuNs() - c0, src.size);
    out.mibPerS = mibPerS(src.size, monotonicNs() - t0);
    if (!r.finish())
        return false;
    out.growthKb = r.growthKb;
    return true;
}

bool sendSocat(const QString& dir, const Source& src, qint64 block, Figures& out) {
    Receiver r;
    if (!r.start(childArgs(u"--receive-splice"_s, dir, src.size)))
        return false;
    const pid_t pid =
        spawn(socat(block, u"OPEN:%1"_s.arg(src.path), u"TCP:127.0.0.1:%1"_s.arg(r.port)));
    qint64 cpu = 0;
    const bool ok = pid >= 0 && reap(pid, cpu);
    out.cpu = secondsPerGiB(cpu, src.size);
    return r.finish() && ok;
}

bool runPlain(const QString& dir, const Source& src, Figures& out) {
    Receiver r;
    if (!r.start(childArgs(u"--receive-plain"_s, dir, src.size)))
        return false;
    const int s = dial(INADDR_LOOPBACK, r.port);
    const qint64 t0 = monotonicNs();
    if (s < 0 || ::lseek(src.fd, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> buf(static_cast<size_t>(PieceSize));
    for (qint64 at = 0; at < src.size;) {
        const ssize_t n = ::read(src.fd, buf.data(), size_t(PieceSize));
        if (n <= 0)
            return false;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(s, buf.data() + off, size_t(n - off));
            if (w <= 0)
                return false;
            off += w;
        }
        at += n;
    }
    if (readExactly(s, 1) != "K")
        return false;
    out.mibPerS = mibPerS(src.size, monotonicNs() - t0);
    ::close(s);
    return r.finish();
}

double iperf3Loopback(qint64 size) {
    const quint16 port = freePort(INADDR_LOOPBACK);
    return iperf3(u"iperf3"_s,
                  {u"-s"_s, u"-1"_s, u"--forceflush"_s, u"-B"_s, LoopbackText, u"-p"_s,
                   QString::number(port)},
                  LoopbackText, port, size);
}

struct Run {
    Figures ours, splice, socat, socatBig;     // receiving
    Figures oursSend, socatSend, socatBigSend; // sending
    Figures fileLink, plain;                   // end to end
    double feederCpu = 0, iperf = 0;           // the sendfile sender, iperf3 over loopback
};

bool measure(const QString& dir, const Source& src, Run& r) {
    double feeder = 0;
    const auto step = [](bool ok, const char* what) {
        if (!ok)
            std::fprintf(stderr, "bench_stream: %s failed\n", what);
        return ok;
    };
    return step(feedChild(childArgs(u"--receive-stream"_s, dir, src.size), true, src, r.ours,
                          feeder),
                "the program's receive") &&
           step(feedChild(childArgs(u"--receive-splice"_s, dir, src.size), false, src, r.splice,
                          r.feederCpu),
                "the splice receiver") &&
           step(receiveSocat(dir, src, 0, r.socat), "socat's receive") &&
           step(receiveSocat(dir, src, ReceiveChunk, r.socatBig), "socat -b's receive") &&
           step(
               sendTolchat(childArgs(u"--receive-splice-framed"_s, dir, src.size), src, r.oursSend),
               "the program's send") &&
           step(sendSocat(dir, src, 0, r.socatSend), "socat's send") &&
           step(sendSocat(dir, src, ReceiveChunk, r.socatBigSend), "socat -b's send") &&
           step(sendTolchat(childArgs(u"--receive-stream"_s, dir, src.size), src, r.fileLink),
                "the file link") &&
           step(runPlain(dir, src, r.plain), "the plain loop") &&
           step((r.iperf = iperf3Loopback(src.size)) > 0, "iperf3");
}

template <class F> double medianOf(const std::vector<Run>& runs, F f) {
    std::vector<double> v;
    for (const Run& r : runs)
        v.push_back(f(r));
    return median(v);
}

void row(const char* figure, double value, const char* yardstick, double base, const char* unit,
         const char* aim = nullptr, double aimValue = 0, bool atLeast = true) {
    const double ratio = value / base;
    std::printf("  %-30s %8.2f  %-26s %8.2f %-5s %5.2f", figure, value, yardstick, base, unit,
                ratio);
    if (aim)
        std::printf("  aim %s %.2f: %s", aim, aimValue, verdict(ratio, aimValue, atLeast));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3) {
        const QString& dir = args[1];
        const qint64 n = args[2].toLongLong();
        if (args[0] == u"--receive-stream"_s)
            return receiveStream(dir, n, QHostAddress(QHostAddress::LocalHost));
        if (args[0] == u"--receive-splice"_s)
            return receiveSplice(dir, n, INADDR_LOOPBACK, false);
        if (args[0] == u"--receive-splice-framed"_s)
            return receiveSplice(dir, n, INADDR_LOOPBACK, true);
        if (args[0] == u"--receive-plain"_s)
            return receivePlain(dir, n);
    }

    qint64 size = qint64(1) << 30;
    int runs = 5;
    QString parent = QDir::tempPath();
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--runs"_s && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--dir"_s && i + 1 < args.size())
            parent = args[++i];
        else if ((size = parseSize(args[i])) <= 0) {
            std::fprintf(stderr, "usage: bench_stream [SIZE[K|M|G]] [--runs N] [--dir FOLDER]\n");
            return 1;
        }
    }
    for (const QString& tool : {u"socat"_s, u"iperf3"_s})
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::fprintf(stderr,
                         "bench_stream: %s is missing; `sh scripts/install-deps.sh bench` "
                         "installs it\n",
                         qPrintable(tool));
            return 1;
        }
    QTemporaryDir dir(parent + u"/bench_stream-XXXXXX"_s);
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(parent));
        return 1;
    }
    Source src{dir.filePath(u"source.bin"_s), -1, size};
    if (!writePatternFile(src.path, Pattern(), size) ||
        (src.fd = ::open(QFile::encodeName(src.path).constData(), O_RDONLY | O_CLOEXEC)) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(src.path));
        return 1;
    }
    std::printf("stream of %lld bytes, %d runs, files in %s\n", static_cast<long long>(size), runs,
                qPrintable(dir.path()));
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) {
        Run r;
        if (!measure(dir.path(), src, r)) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        all.push_back(r);
        std::printf("run %d: receive MiB/s (CPU s/GiB): program %.0f (%.3f), splice %.0f (%.3f), "
                    "socat %.0f (%.3f), socat -b %.0f (%.3f); send CPU s/GiB: program %.3f, "
                    "socat %.3f, socat -b %.3f, sendfile %.3f; file link %.0f MiB/s, plain loop "
                    "%.0f MiB/s, growth %.1f MiB; iperf3 %.0f MiB/s\n",
                    i + 1, r.ours.mibPerS, r.ours.cpu, r.splice.mibPerS, r.splice.cpu,
                    r.socat.mibPerS, r.socat.cpu, r.socatBig.mibPerS, r.socatBig.cpu,
                    r.oursSend.cpu, r.socatSend.cpu, r.socatBigSend.cpu, r.feederCpu,
                    r.fileLink.mibPerS, r.plain.mibPerS, r.fileLink.growthKb / 1024.0, r.iperf);
        std::fflush(stdout);
    }
    const auto m = [&](auto f) { return medianOf(all, f); };
    std::printf("medians of %d runs (socat -b: socat -b %lld, the size the server reads at once, "
                "the yardstick of the CPU aims; socat: its default 8 KiB):\n"
                "  %-30s %8s  %-26s %8s %-5s %5s\n",
                runs, static_cast<long long>(ReceiveChunk), "figure", "value", "yardstick", "value",
                "unit", "ratio");
    const double ours = m([](const Run& r) { return r.ours.mibPerS; });
    row("receive", ours, "splice(2) receiver", m([](const Run& r) { return r.splice.mibPerS; }),
        "MiB/s", ">=", ReceiveAim, true);
    row("receive", ours, "socat -b", m([](const Run& r) { return r.socatBig.mibPerS; }), "MiB/s");
    row("receive", ours, "socat", m([](const Run& r) { return r.socat.mibPerS; }), "MiB/s");
    row("receive", ours, "iperf3 over loopback", m([](const Run& r) { return r.iperf; }), "MiB/s");
    const double ourCpu = m([](const Run& r) { return r.ours.cpu; });
    row("receiving CPU", ourCpu, "socat -b receiving",
        m([](const Run& r) { return r.socatBig.cpu; }), "s/GiB", "<=", CpuAim, false);
    row("receiving CPU", ourCpu, "socat receiving", m([](const Run& r) { return r.socat.cpu; }),
        "s/GiB");
    row("receiving CPU", ourCpu, "splice(2) receiver", m([](const Run& r) { return r.splice.cpu; }),
        "s/GiB");
    const double ourSend = m([](const Run& r) { return r.oursSend.cpu; });
    row("sending CPU", ourSend, "socat -b sending",
        m([](const Run& r) { return r.socatBigSend.cpu; }), "s/GiB", "<=", CpuAim, false);
    row("sending CPU", ourSend, "socat sending", m([](const Run& r) { return r.socatSend.cpu; }),
        "s/GiB");
    row("sending CPU", ourSend, "sendfile(2) sender", m([](const Run& r) { return r.feederCpu; }),
        "s/GiB");
    row("file link, client to server", m([](const Run& r) { return r.fileLink.mibPerS; }),
        "plain blocking loop", m([](const Run& r) { return r.plain.mibPerS; }), "MiB/s");
    std::vector<qint64> growth;
    for (const Run& r : all)
        growth.push_back(r.fileLink.growthKb);
    std::printf("  server's peak memory growth: median %.1f MiB, largest %.1f MiB\n",
                median(growth) / 1024.0, *std::max_element(growth.begin(), growth.end()) / 1024.0);
    return 0;
}
