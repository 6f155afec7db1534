// Throughput and receiver memory of the file link against a plain blocking read/write loop.
//
//   bench_stream [SIZE] [--runs N] [--dir FOLDER]
//
// SIZE is the stream size in bytes, with an optional K, M or G suffix (default 1G); each run
// sends a generated stream of that size through the real client and server over loopback,
// and the same bytes through a plain blocking loop between two sockets into a file in the
// same folder. Each receiver runs in a child process of its own, which reports its peak
// memory growth (VmHWM at the end less VmRSS when it was ready). Prints every run, then the
// medians and the ratio of the medians.
#include "benchsupport.h"
#include "core/dialogs.h"
#include "core/error.h"
#include "core/guard.h"
#include "files/streamclient.h"
#include "files/streamserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

using bench::median;
using bench::parseSize;
using bench::say;

// The sender's piece, as the client writes it; the receivers read up to four pieces at once,
// as the server does.
constexpr qint64 PieceSize = 65536;
constexpr qint64 ReceiveChunk = 4 * PieceSize;

// The stream's bytes, made up as they are read: a fixed table repeated with a period that is
// no power of two, so no two pieces look alike and nothing is held but the table.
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

class GeneratedStream : public QIODevice {
public:
    GeneratedStream(const Pattern& p, qint64 size) : pattern_(p), size_(size) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return size_; }
    bool isSequential() const override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min(maxSize, size_ - pos());
        if (n <= 0)
            return 0;
        pattern_.fill(pos(), data, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const Pattern& pattern_;
    qint64 size_;
};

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

qint64 statusKb(const char* field) {
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Compares a received file with the pattern; reads it piece by piece.
bool matches(QFile& file, const Pattern& p, qint64 size) {
    if (file.size() != size || !file.seek(0))
        return false;
    std::vector<char> got(size_t(4 * PieceSize)), want(got.size());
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

// Child: the real stream server, one stream, then exit.
int receiveStream(const QString& dir, qint64 size) {
    const Pattern pattern;
    StderrDialogs dialogs;
    Guard guard(dialogs);
    StreamServer server(guard);
    server.Port = 0;
    server.receivedDir = dir;
    server.acceptFrom = [](const QHostAddress&) { return true; };
    int rc = 1;
    server.OnMSG = [&](StreamServer&, const QString&, QFile& strm) {
        const qint64 hwm = statusKb("VmHWM");
        const bool ok = matches(strm, pattern, size);
        say("done " + QByteArray::number(hwm) + (ok ? " ok" : " corrupt"));
        rc = ok ? 0 : 2;
        QCoreApplication::quit();
    };
    server.listen(QHostAddress(QHostAddress::LocalHost));
    say("ready " + QByteArray::number(server.serverPort()) + ' ' +
        QByteArray::number(statusKb("VmRSS")));
    QCoreApplication::exec();
    return rc;
}

// Child: the plain blocking loop, socket to file, then one byte back when all is written.
int receivePlain(const QString& dir, qint64 size) {
    quint16 port = 0;
    const int ls = bench::listenPlain(INADDR_LOOPBACK, port);
    if (ls < 0)
        return 1;
    say("ready " + QByteArray::number(port) + ' ' + QByteArray::number(statusKb("VmRSS")));
    const int s = ::accept(ls, nullptr, nullptr);
    const QByteArray path = QFile::encodeName(dir + u"/plain.bin"_s);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (s < 0 || fd < 0 || !bench::receivePlainInto(s, fd, size, ReceiveChunk))
        return 1;
    const qint64 hwm = statusKb("VmHWM");
    QFile file(QFile::decodeName(path));
    file.open(QIODevice::ReadOnly);
    const bool ok = matches(file, Pattern(), size);
    file.remove();
    say("done " + QByteArray::number(hwm) + (ok ? " ok" : " corrupt"));
    bench::drainAndClose(s);
    return ok ? 0 : 2;
}

struct Receiver {
    QProcess process;
    quint16 port = 0;
    qint64 readyRssKb = 0;

    bool start(const QString& mode, const QString& dir, qint64 size) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {mode, dir, QString::number(size)});
        if (!process.waitForStarted() || !process.waitForReadyRead(30000))
            return false;
        const QList<QByteArray> w = process.readLine().trimmed().split(' ');
        if (w.size() != 3 || w[0] != "ready")
            return false;
        port = quint16(w[1].toUInt());
        readyRssKb = w[2].toLongLong();
        return true;
    }
    // Peak memory growth in KiB, or -1 when the receiver failed.
    qint64 finish() {
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            return -1;
        const QList<QByteArray> w = process.readAll().trimmed().split(' ');
        if (w.size() != 3 || w[0] != "done" || w[2] != "ok")
            return -1;
        return w[1].toLongLong() - readyRssKb;
    }
};

struct Run {
    double mibPerS = 0;
    qint64 growthKb = 0;
};

double mibPerS(qint64 size, qint64 ns) {
    return double(size) / 1048576.0 / (double(ns) / 1e9);
}

bool runStream(const QString& dir, qint64 size, const Pattern& pattern, Run& out) {
    Receiver r;
    if (!r.start(u"--receive-stream"_s, dir, size))
        return false;
    StderrDialogs dialogs;
    Guard guard(dialogs);
    StreamClient client(guard);
    client.Host = u"127.0.0.1"_s;
    client.Port = r.port;
    client.FromName = u"bench.bin"_s;
    GeneratedStream stream(pattern, size);
    QElapsedTimer t;
    t.start();
    try {
        client.PostStream(stream);
    } catch (const Error& e) {
        std::fprintf(stderr, "send failed: %s\n", qPrintable(e.message()));
        return false;
    }
    out.mibPerS = mibPerS(size, t.nsecsElapsed());
    out.growthKb = r.finish();
    return out.growthKb >= 0;
}

bool runPlain(const QString& dir, qint64 size, const Pattern& pattern, Run& out) {
    Receiver r;
    if (!r.start(u"--receive-plain"_s, dir, size))
        return false;
    QElapsedTimer t;
    t.start();
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(r.port);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    GeneratedStream stream(pattern, size);
    std::vector<char> buf(static_cast<size_t>(PieceSize));
    for (qint64 at = 0; at < size;) {
        const qint64 n = stream.read(buf.data(), PieceSize);
        for (qint64 off = 0; off < n;) {
            const ssize_t w = ::write(s, buf.data() + off, size_t(n - off));
            if (w <= 0)
                return false;
            off += w;
        }
        at += n;
    }
    char ack = 0;
    if (::read(s, &ack, 1) != 1)
        return false;
    out.mibPerS = mibPerS(size, t.nsecsElapsed());
    ::close(s);
    out.growthKb = r.finish();
    return out.growthKb >= 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == u"--receive-stream"_s)
        return receiveStream(args[1], args[2].toLongLong());
    if (args.size() == 3 && args[0] == u"--receive-plain"_s)
        return receivePlain(args[1], args[2].toLongLong());

    qint64 size = qint64(1) << 30;
    int runs = 5;
    QString parent = QDir::tempPath();
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--runs"_s && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--dir"_s && i + 1 < args.size())
            parent = args[++i];
        else if ((size = parseSize(args[i])) < 0) {
            std::fprintf(stderr, "usage: bench_stream [SIZE[K|M|G]] [--runs N] [--dir FOLDER]\n");
            return 1;
        }
    }
    QTemporaryDir dir(parent + u"/bench_stream-XXXXXX"_s);
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(parent));
        return 1;
    }
    const Pattern pattern;
    std::printf("stream of %lld bytes, %d runs, files in %s\n", static_cast<long long>(size), runs,
                qPrintable(dir.path()));
    std::vector<double> ours, plain, ratios;
    std::vector<qint64> growth;
    for (int i = 0; i < runs; ++i) {
        Run a, b;
        if (!runStream(dir.path(), size, pattern, a) || !runPlain(dir.path(), size, pattern, b)) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        ours.push_back(a.mibPerS);
        plain.push_back(b.mibPerS);
        ratios.push_back(a.mibPerS / b.mibPerS);
        growth.push_back(a.growthKb);
        std::printf("run %d: file link %.0f MiB/s, plain loop %.0f MiB/s, ratio %.2f, "
                    "receiver peak growth %.1f MiB (plain loop %.1f MiB)\n",
                    i + 1, a.mibPerS, b.mibPerS, a.mibPerS / b.mibPerS, a.growthKb / 1024.0,
                    b.growthKb / 1024.0);
        std::fflush(stdout);
    }
    const double mo = median(ours), mp = median(plain);
    std::printf("median: file link %.0f MiB/s, plain loop %.0f MiB/s, ratio %.2f "
                "(median of per-run ratios %.2f), receiver peak memory growth %.1f MiB "
                "(largest %.1f MiB)\n",
                mo, mp, mo / mp, median(ratios), median(growth) / 1024.0,
                *std::max_element(growth.begin(), growth.end()) / 1024.0);
    return 0;
}
