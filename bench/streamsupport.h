// What the stream benchmarks share: the stream's bytes, the receivers that run in child
// processes (the real stream server and a bare splice(2) receiver), the kernel-copying sender
// that feeds them, the CPU time a process spends, and socat and iperf3 as yardsticks.
//
// A receiver child says "ready PORT RSS_KIB" once it listens, then "done HWM_KIB CPU_NS ok"
// (or "corrupt") when the stream is stored: its peak resident size and the CPU time (user and
// system) it spent from "ready" to the stored stream, the check of the bytes left out.
#pragma once

#include "benchsupport.h"
#include "core/dialogs.h"
#include "core/guard.h"
#include "files/streamheader.h"
#include "files/streamserver.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

// The bare receiver's pipe, as large as an unprivileged process may make it.
inline constexpr int PipeSize = 1024 * 1024;

inline qint64 monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline qint64 cpuNs(const rusage& ru) {
    const auto ns = [](const timeval& t) {
        return qint64(t.tv_sec) * 1000000000 + t.tv_usec * 1000;
    };
    return ns(ru.ru_utime) + ns(ru.ru_stime);
}

// User and system time this process has spent, all its threads together.
inline qint64 cpuNs() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return cpuNs(ru);
}

inline double mibPerS(qint64 size, qint64 ns) {
    return double(size) / 1048576.0 / (double(ns) / 1e9);
}

inline double secondsPerGiB(qint64 cpu, qint64 size) {
    return double(cpu) / 1e9 / (double(size) / double(qint64(1) << 30));
}

// The stream's bytes: a fixed table repeated with a period that is no power of two, so no two
// pieces look alike and nothing is held but the table.
class Pattern {
public:
    Pattern() : table_(1024 * 1024 + 13) {
        quint64 x = 0x9E3779B97F4A7C15ull;
        for (char& c : table_) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = char(x >> 56);
        }
    }
    void fill(qint64 at, char* out, qint64 n) const {
        const auto period = qint64(table_.size());
        while (n > 0) {
            const qint64 from = at % period;
            const qint64 k = std::min(n, period - from);
            std::memcpy(out, table_.data() + from, size_t(k));
            out += k;
            at += k;
            n -= k;
        }
    }

private:
    std::vector<char> table_;
};

// A new file of `size` bytes of the pattern: the source every sender reads.
inline bool writePatternFile(const QString& path, const Pattern& p, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    std::vector<char> buf(size_t(4 * 1024 * 1024));
    for (qint64 at = 0; at < size;) {
        const qint64 n = std::min(size - at, qint64(buf.size()));
        p.fill(at, buf.data(), n);
        if (f.write(buf.data(), n) != n)
            return false;
        at += n;
    }
    return f.flush();
}

// Compares a received file with the pattern, piece by piece.
inline bool matches(QFile& file, const Pattern& p, qint64 size) {
    if (file.size() != size || !file.seek(0))
        return false;
    std::vector<char> got(size_t(1024 * 1024)), want(got.size());
    for (qint64 at = 0; at < size;) {
        const qint64 n = file.read(got.data(), qint64(got.size()));
        if (n <= 0)
            return false;
        p.fill(at, want.data(), n);
        if (std::memcmp(got.data(), want.data(), size_t(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

inline bool matchesFile(const QString& path, const Pattern& p, qint64 size) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && matches(f, p, size);
}

inline qint64 statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

class StderrDialogs final : public Dialogs {
public:
    void setWindow(QWidget*) override {} // its texts go to stderr, over no window
    QWidget* window() const override { return nullptr; }
    bool inputQuery(const QString&, const QString&, QString&) override { return false; }
    bool connectQuery(const QString&, const QString&, QString&, const FoundCopies*) override {
        return false;
    }
    void errorBox(const QString& text) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    void updateErrorBox(const QString& text) override { errorBox(text); }
    void plainMessage(const QString& text) override { errorBox(text); }
    Answer messageBox(const QString& text, const QString&, Icon, Buttons) override {
        errorBox(text);
        return Answer::Ok;
    }
    QString openFileName() override { return {}; }
    QString saveFileName(const QString&) override { return {}; }
};

// The report lines of a receiver child.
class ChildReport {
public:
    void ready(quint16 port) {
        say("ready " + QByteArray::number(port) + ' ' + QByteArray::number(statusKb("VmRSS")));
        readyCpu_ = cpuNs();
    }
    // Taken the moment the stream is stored, before the bytes are checked.
    void stored() {
        hwm_ = statusKb("VmHWM");
        cpu_ = cpuNs() - readyCpu_;
    }
    void done(bool ok) {
        say("done " + QByteArray::number(hwm_) + ' ' + QByteArray::number(cpu_) +
            (ok ? " ok" : " corrupt"));
    }

private:
    qint64 readyCpu_ = 0, hwm_ = 0, cpu_ = 0;
};

// Child: the real stream server on `address`, one stream of `size` bytes, then exit.
inline int receiveStream(const QString& dir, qint64 size, const QHostAddress& address) {
    const Pattern pattern;
    StderrDialogs dialogs;
    Guard guard(dialogs);
    StreamServer server(guard);
    server.Port = 0;
    server.receivedDir = dir;
    server.acceptFrom = [](const QHostAddress&) { return true; };
    ChildReport report;
    int rc = 1;
    server.OnMSG = [&](StreamServer&, const QString&, QFile& strm) {
        report.stored();
        const bool ok = matches(strm, pattern, size);
        report.done(ok);
        rc = ok ? 0 : 2;
        QCoreApplication::quit();
    };
    server.listen(address);
    report.ready(server.serverPort());
    QCoreApplication::exec();
    return rc;
}

// Moves `size` bytes from socket `s` into file `fd` with splice(2), through a pipe of
// PipeSize bytes, never through this process's memory.
inline bool spliceInto(int s, int fd, qint64 size) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return false;
    const int got = ::fcntl(p[1], F_SETPIPE_SZ, PipeSize);
    const qint64 chunk = got > 0 ? got : 65536;
    bool ok = true;
    for (qint64 left = size; ok && left > 0;) {
        const ssize_t n = ::splice(s, nullptr, p[1], nullptr, size_t(std::min(left, chunk)),
                                   SPLICE_F_MOVE | SPLICE_F_MORE);
        ok = n > 0;
        for (ssize_t m = 0; ok && m < n;) {
            const ssize_t k =
                ::splice(p[0], nullptr, fd, nullptr, size_t(n - m), SPLICE_F_MOVE | SPLICE_F_MORE);
            ok = k > 0;
            m += k;
        }
        left -= n;
    }
    ::close(p[0]);
    ::close(p[1]);
    return ok;
}

// Reads exactly the stream header from `s`, no byte of the data behind it.
inline bool readHeader(int s, streamheader::Header& out) {
    QByteArray got;
    for (;;) {
        const streamheader::Scan scan = streamheader::scan(got);
        if (scan.status == streamheader::Scan::Status::Bad)
            return false;
        if (scan.status == streamheader::Scan::Status::Complete) {
            out = scan.header;
            return true;
        }
        const qsizetype have = got.size();
        got.resize(scan.wanted);
        const ssize_t n = ::read(s, got.data() + have, size_t(scan.wanted - have));
        if (n <= 0)
            return false;
        got.resize(have + n);
    }
}

// Child: the bare receiver, one connection on `ipv4` whose `size` bytes it splices into a new
// file in `dir`. Plain, it answers one byte once the file is closed; `framed`, it reads the
// stream header first and answers the stream's reply, as a copy of the program would.
inline int receiveSplice(const QString& dir, qint64 size, quint32 ipv4, bool framed) {
    quint16 port = 0;
    const int ls = listenPlain(ipv4, port);
    if (ls < 0)
        return 1;
    ChildReport report;
    report.ready(port);
    const int s = ::accept(ls, nullptr, nullptr);
    const QString path = dir + QStringLiteral("/splice.bin");
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (s < 0 || fd < 0)
        return 1;
    streamheader::Header header;
    if (framed && (!readHeader(s, header) || header.size != size))
        return 1;
    if (!spliceInto(s, fd, size) || ::close(fd) != 0)
        return 1;
    report.stored();
    const QByteArray answer = framed ? streamheader::reply() : QByteArray("K");
    if (::write(s, answer.constData(), size_t(answer.size())) != answer.size())
        return 1;
    const bool ok = matchesFile(path, Pattern(), size);
    QFile::remove(path);
    report.done(ok);
    drainAndClose(s);
    return ok ? 0 : 2;
}

// A receiver child: this program again, in one of its receiving modes.
struct Receiver {
    QProcess process;
    quint16 port = 0;
    qint64 readyRssKb = 0;
    qint64 growthKb = 0; // peak memory growth from "ready" on
    qint64 cpu = 0;      // ns of CPU from "ready" to the stored stream

    bool start(const QStringList& args) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), args);
        if (!process.waitForStarted() || !process.waitForReadyRead(30000))
            return false;
        const QList<QByteArray> w = process.readLine().trimmed().split(' ');
        if (w.size() != 3 || w[0] != "ready")
            return false;
        port = quint16(w[1].toUInt());
        readyRssKb = w[2].toLongLong();
        return true;
    }
    // False when the receiver failed or stored other bytes than were sent.
    bool finish() {
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            return false;
        const QList<QByteArray> w = process.readAll().trimmed().split(' ');
        if (w.size() != 4 || w[0] != "done" || w[3] != "ok")
            return false;
        growthKb = w[1].toLongLong() - readyRssKb;
        cpu = w[2].toLongLong();
        return true;
    }
};

// A blocking connection to `ipv4`:`port`; while it is refused it is tried again every 5 ms
// for up to `waitMs`, for a listener that comes up on its own time. -1 when it fails.
inline int dial(quint32 ipv4, quint16 port, int waitMs = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ipv4);
    a.sin_port = htons(port);
    for (int waited = 0;; waited += 5) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return -1;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return s;
        const int err = errno;
        ::close(s);
        if (err != ECONNREFUSED || waited >= waitMs)
            return -1;
        ::usleep(5000);
    }
}

// A port nobody listens on at `ipv4` just now, for a program that wants to be told one.
inline quint16 freePort(quint32 ipv4) {
    quint16 port = 0;
    const int s = listenPlain(ipv4, port);
    if (s < 0)
        return 0;
    ::close(s);
    return port;
}

// The kernel-copying sender: `head` with write(2), then `size` bytes of file `src` from its
// start with sendfile(2). Adds the CPU time it spent to `cpu`.
inline bool sendfileTo(int s, int src, const QByteArray& head, qint64 size, qint64& cpu) {
    const qint64 before = cpuNs();
    bool ok = head.isEmpty() || ::write(s, head.constData(), size_t(head.size())) == head.size();
    off_t offset = 0;
    while (ok && offset < size) {
        const ssize_t n =
            ::sendfile(s, src, &offset, size_t(std::min<qint64>(size - offset, 1 << 30)));
        ok = n > 0;
    }
    cpu += cpuNs() - before;
    return ok;
}

// Reads exactly `n` bytes from `s`.
inline QByteArray readExactly(int s, qsizetype n) {
    QByteArray out(n, '\0');
    for (qsizetype at = 0; at < n;) {
        const ssize_t k = ::read(s, out.data() + at, size_t(n - at));
        if (k <= 0)
            return {};
        at += k;
    }
    return out;
}

// Starts `argv` as a child of this process (standard input from /dev/null), for wait4().
inline pid_t spawn(const QStringList& argv) {
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> ptrs;
    for (QByteArray& b : bytes)
        ptrs.push_back(b.data());
    ptrs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, ptrs[0], &fa, nullptr, ptrs.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Waits for child `pid`; true when it exited with 0. `cpu` gets the CPU time it spent.
inline bool reap(pid_t pid, qint64& cpu) {
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid)
        return false;
    cpu = cpuNs(ru);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// iperf3 from here to `server`:`port` for `size` bytes: the rate the receiver saw, in MiB/s,
// or -1 when it failed. `serverCommand` starts the server (`iperf3 -s -1 ...`), which may
// run elsewhere, as in another network namespace.
inline double iperf3(const QString& program, const QStringList& serverCommand,
                     const QString& server, quint16 port, qint64 size) {
    QProcess s;
    s.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    s.start(program, serverCommand);
    bool listening = false;
    while (!listening && s.waitForReadyRead(10000))
        while (!listening && s.canReadLine())
            listening = s.readLine().contains("Server listening");
    if (!listening)
        return -1;
    QProcess c;
    c.start(QStringLiteral("iperf3"),
            {QStringLiteral("-c"), server, QStringLiteral("-p"), QString::number(port),
             QStringLiteral("-n"), QString::number(size), QStringLiteral("-J")});
    if (!c.waitForFinished(600000) || c.exitCode() != 0 || !s.waitForFinished(30000))
        return -1;
    const QJsonObject end = QJsonDocument::fromJson(c.readAllStandardOutput())
                                .object()
                                .value(QStringLiteral("end"))
                                .toObject();
    const double bits = end.value(QStringLiteral("sum_received"))
                            .toObject()
                            .value(QStringLiteral("bits_per_second"))
                            .toDouble();
    return bits > 0 ? bits / 8.0 / 1048576.0 : -1;
}

// "met" or "missed": whether `ratio` keeps to `aim`, from above (at least) or below (at most).
inline const char* verdict(double ratio, double aim, bool atLeast) {
    return (atLeast ? ratio >= aim : ratio <= aim) ? "met" : "missed";
}

} // namespace bench
