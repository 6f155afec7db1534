// The file link over a real link: the receiver in a network namespace of its own, joined to
// the sender by a veth pair that tc shapes like a gigabit network, beside iperf3 over the
// same pair.
//
//   bench_link [SIZE] [--runs N] [--dir FOLDER] [--rate RATE]
//
// SIZE is the stream size in bytes, with an optional K, M or G suffix (default 1G); RATE is
// what `tc qdisc add dev X root tbf rate RATE burst 512kb latency 5ms` shapes each end of the
// pair to (default 1gbit). The benchmark itself moves into a network namespace of its own, so
// the machine's own network is never touched; a second namespace holds the receiving end,
// and the pair 127.0.254.1 - 127.0.254.2 joins them (loopback addresses on the pair, which
// route_localnet lets through). Each run measures, one after the other: iperf3; the real
// stream server fed by a kernel-copying sender (the header, then the file with sendfile(2));
// the same sender feeding a bare receiver that splices the bytes into a file; the real client
// sending the file to the real server. Prints every run, then the medians, each one's ratio
// to iperf3's, and the receiving CPU time against the splice receiver's. Making namespaces takes
// root: without it the case says so and is skipped.
#include "streamsupport.h"

#include "core/error.h"
#include "files/streamclient.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sched.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using namespace bench;

constexpr quint32 ReceiverAddress = 0x7F00FE02; // 127.0.254.2; the sender is 127.0.254.1
const QString SenderText = u"127.0.254.1"_s;
const QString ReceiverText = u"127.0.254.2"_s;
const QString SenderEnd = u"tolbench0"_s;
const QString ReceiverEnd = u"tolbench1"_s;

// The aim: the program at the link's rate, as iperf3 measures it, give or take this share.
constexpr double LinkAim = 0.95;

// Child: holds the receiving namespace until its standard input closes, that is until the
// benchmark ends, however it ends.
int hold() {
    if (::unshare(CLONE_NEWNET) != 0)
        return 1;
    say("held");
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

// Runs `program` with `args` (in the namespace of process `holder`, when given); false with
// its output on stderr when it fails.
bool run(const QString& program, const QStringList& args, qint64 holder = 0) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (holder)
        p.start(QCoreApplication::applicationFilePath(),
                QStringList{u"--netns-of"_s, QString::number(holder), u"--exec"_s, program} + args);
    else
        p.start(program, args);
    if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    std::fprintf(stderr, "bench_link: %s %s failed: %s\n", qPrintable(program),
                 qPrintable(args.join(u' ')), p.readAll().constData());
    return false;
}

// One end of the pair, `dev` with `address`, in this namespace or in the holder's.
bool setUpEnd(const QString& dev, const QString& address, const QString& rate, qint64 holder) {
    const QString sysctl = u"echo 1 > /proc/sys/net/ipv4/conf/all/route_localnet && "
                           u"echo 1 > /proc/sys/net/ipv4/conf/%1/route_localnet"_s.arg(dev);
    return run(u"sh"_s, {u"-c"_s, sysctl}, holder) &&
           run(u"ip"_s, {u"addr"_s, u"add"_s, address + u"/24"_s, u"dev"_s, dev}, holder) &&
           run(u"ip"_s, {u"link"_s, u"set"_s, dev, u"up"_s}, holder) &&
           run(u"tc"_s,
               {u"qdisc"_s, u"add"_s, u"dev"_s, dev, u"root"_s, u"tbf"_s, u"rate"_s, rate,
                u"burst"_s, u"512kb"_s, u"latency"_s, u"5ms"_s},
               holder);
}

struct Source {
    QString path;
    int fd = -1;
    qint64 size = 0;
};

QStringList receiverArgs(qint64 holder, const QString& dir, qint64 size,
                         const QString& mode = u"--receive-stream"_s) {
    return {u"--netns-of"_s, QString::number(holder), mode, dir, QString::number(size)};
}

// The kernel-copying sender feeding, across the pair, the real server or (`splice`) the bare
// splice receiver.
bool feed(qint64 holder, const QString& dir, const Source& src, bool splice, double& rate,
          double& cpu) {
    Receiver r;
    if (!r.start(receiverArgs(holder, dir, src.size,
                              splice ? u"--receive-splice"_s : u"--receive-stream"_s)))
        return false;
    const int s = dial(ReceiverAddress, r.port);
    const qint64 t0 = monotonicNs();
    qint64 sent = 0;
    const QByteArray head = splice ? QByteArray() : streamheader::encode("bench.bin", src.size);
    const QByteArray answer = splice ? QByteArray("K") : streamheader::reply();
    if (s < 0 || !sendfileTo(s, src.fd, head, src.size, sent) ||
        readExactly(s, answer.size()) != answer)
        return false;
    rate = mibPerS(src.size, monotonicNs() - t0);
    ::close(s);
    if (!r.finish())
        return false;
    cpu = secondsPerGiB(r.cpu, src.size);
    return true;
}

// The real client sending the file to the real server across the pair.
bool fileLink(qint64 holder, const QString& dir, const Source& src, double& rate) {
    Receiver r;
    if (!r.start(receiverArgs(holder, dir, src.size)))
        return false;
    StderrDialogs dialogs;
    Guard guard(dialogs);
    StreamClient client(guard);
    client.Host = ReceiverText;
    client.Port = r.port;
    client.FromName = u"bench.bin"_s;
    QFile file(src.path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 t0 = monotonicNs();
    try {
        client.PostStream(file);
    } catch (const Error& e) {
        std::fprintf(stderr, "send failed: %s\n", qPrintable(e.message()));
        return false;
    }
    rate = mibPerS(src.size, monotonicNs() - t0);
    return r.finish();
}

struct Run {
    double iperf = 0, receive = 0, receiveCpu = 0, splice = 0, spliceCpu = 0, link = 0;
};

} // namespace

int main(int argc, char** argv) {
    // A child that works in the receiving namespace enters it before anything else runs.
    if (argc >= 4 && std::strcmp(argv[1], "--netns-of") == 0) {
        const int ns = ::open(QByteArray("/proc/").append(argv[2]).append("/ns/net").constData(),
                              O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            std::perror("bench_link: setns");
            return 1;
        }
        ::close(ns);
        if (std::strcmp(argv[3], "--exec") == 0 && argc >= 5) {
            ::execvp(argv[4], argv + 4);
            std::perror("bench_link: exec");
            return 127;
        }
        if (argc == 6) {
            QCoreApplication app(argc, argv);
            const QString dir = QString::fromLocal8Bit(argv[4]);
            const qint64 size = std::atoll(argv[5]);
            if (std::strcmp(argv[3], "--receive-stream") == 0)
                return receiveStream(dir, size, QHostAddress(ReceiverAddress));
            if (std::strcmp(argv[3], "--receive-splice") == 0)
                return receiveSplice(dir, size, ReceiverAddress, false);
        }
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--hold") == 0)
        return hold();

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    qint64 size = qint64(1) << 30;
    int runs = 3;
    QString parent = QDir::tempPath(), rate = u"1gbit"_s;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--runs"_s && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--dir"_s && i + 1 < args.size())
            parent = args[++i];
        else if (args[i] == u"--rate"_s && i + 1 < args.size())
            rate = args[++i];
        else if ((size = parseSize(args[i])) <= 0) {
            std::fprintf(stderr, "usage: bench_link [SIZE[K|M|G]] [--runs N] [--dir FOLDER] "
                                 "[--rate RATE]\n");
            return 1;
        }
    }
    if (::geteuid() != 0) {
        std::printf("bench_link: skipped: the veth pair and its network namespaces need root\n");
        return 0;
    }
    for (const QString& tool : {u"ip"_s, u"tc"_s, u"iperf3"_s})
        if (QStandardPaths::findExecutable(tool).isEmpty() &&
            QStandardPaths::findExecutable(tool, {u"/usr/sbin"_s, u"/sbin"_s}).isEmpty()) {
            std::fprintf(stderr,
                         "bench_link: %s is missing; `sh scripts/install-deps.sh bench` "
                         "installs it\n",
                         qPrintable(tool));
            return 1;
        }
    if (::unshare(CLONE_NEWNET) != 0) {
        std::printf("bench_link: skipped: no network namespace of its own (%s)\n",
                    std::strerror(errno));
        return 0;
    }
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(app.applicationFilePath(), {u"--hold"_s});
    if (!holder.waitForReadyRead(10000) || !holder.readLine().startsWith("held")) {
        std::fprintf(stderr, "bench_link: the receiving namespace could not be made\n");
        return 1;
    }
    const qint64 h = holder.processId();
    if (!run(u"ip"_s, {u"link"_s, u"add"_s, SenderEnd, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s,
                       ReceiverEnd, u"netns"_s, QString::number(h)}) ||
        !setUpEnd(SenderEnd, SenderText, rate, 0) || !setUpEnd(ReceiverEnd, ReceiverText, rate, h))
        return 1;

    QTemporaryDir dir(parent + u"/bench_link-XXXXXX"_s);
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
    std::printf("stream of %lld bytes, %d runs, %s to %s over a veth pair shaped by tbf rate %s "
                "burst 512kb latency 5ms, files in %s\n",
                static_cast<long long>(size), runs, qPrintable(SenderText),
                qPrintable(ReceiverText), qPrintable(rate), qPrintable(dir.path()));
    std::vector<Run> all;
    const quint16 iperfPort = 5201;
    const QStringList iperfServer{u"--netns-of"_s,
                                  QString::number(h),
                                  u"--exec"_s,
                                  u"iperf3"_s,
                                  u"-s"_s,
                                  u"-1"_s,
                                  u"--forceflush"_s,
                                  u"-B"_s,
                                  ReceiverText,
                                  u"-p"_s,
                                  QString::number(iperfPort)};
    for (int i = 0; i < runs; ++i) {
        Run r;
        r.iperf = iperf3(app.applicationFilePath(), iperfServer, ReceiverText, iperfPort, size);
        if (r.iperf <= 0 || !feed(h, dir.path(), src, false, r.receive, r.receiveCpu) ||
            !feed(h, dir.path(), src, true, r.splice, r.spliceCpu) ||
            !fileLink(h, dir.path(), src, r.link)) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        all.push_back(r);
        std::printf("run %d: iperf3 %.1f MiB/s; receive MiB/s (CPU s/GiB): program %.1f "
                    "(%.3f), splice %.1f (%.3f); file link %.1f MiB/s\n",
                    i + 1, r.iperf, r.receive, r.receiveCpu, r.splice, r.spliceCpu, r.link);
        std::fflush(stdout);
    }
    const auto m = [&](double Run::*f) {
        std::vector<double> v;
        for (const Run& r : all)
            v.push_back(r.*f);
        return median(v);
    };
    const double mi = m(&Run::iperf);
    std::printf("medians of %d runs over the shaped pair:\n  %-28s %8s  %-20s %8s %-5s %5s\n", runs,
                "figure", "value", "yardstick", "value", "unit", "ratio");
    const auto row = [&](const char* figure, double value, const char* yardstick, double base,
                         const char* unit, double aim) {
        std::printf("  %-28s %8.2f  %-20s %8.2f %-5s %5.2f", figure, value, yardstick, base, unit,
                    value / base);
        if (aim > 0)
            std::printf("  aim >= %.2f: %s", aim, verdict(value / base, aim, true));
        std::printf("\n");
    };
    row("receive", m(&Run::receive), "iperf3", mi, "MiB/s", LinkAim);
    row("file link, client to server", m(&Run::link), "iperf3", mi, "MiB/s", LinkAim);
    row("splice(2) receiver", m(&Run::splice), "iperf3", mi, "MiB/s", 0);
    row("receiving CPU", m(&Run::receiveCpu), "splice(2) receiver", m(&Run::spliceCpu), "s/GiB", 0);
    holder.closeWriteChannel();
    holder.waitForFinished(10000);
    return 0;
}
