// The stream digest's speed over a buffer in memory, fed in the file link's pieces, so that
// its cost can be set against the send rate bench_filesend measures.
//
//   bench_digest [SIZE] [--runs N] [--piece SIZE] [--dir FOLDER]
//
// SIZE is the buffer's size, with an optional K, M or G suffix (default 1G); the piece is the
// size of each update (default 64K, the sender's piece). The buffer is filled once, touched
// before the first run so no page fault is timed, and digested `runs` times (default 5). Prints
// every run, then the median and the send rate below which the digest, worked out on the same
// thread as the send, costs under 5% of it; then the same for one piece digested again and
// again, as it is in the cache when the sender has just read it.
//
// Then the ways to feed the digest when the bytes are stored, each a whole pass of SIZE bytes
// from a source file in the page cache (standing in for the socket) into a new file in FOLDER
// (the system's temporary folder by default), on one thread, timed by that thread's CPU clock:
//
//   read buffer   read(2) into a 256 KiB buffer, write(2) it out, digest the buffer
//   read back     splice(2) through a pipe of 1 MiB into the file, then pread(2) what was
//                 stored back from the page cache into a 256 KiB buffer and digest it
//   mapped file   the same splice, then digest what was stored through mmap(2), a window of
//                 8 MiB at a time
//   splice alone  the splice with no digest: what the kernel's way costs by itself
//
// Every way's digest is compared with the source's.
#include "benchsupport.h"
#include "control/streamdigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr size_t Buffer = 256 * 1024;
constexpr int PipeSize = 1024 * 1024;
constexpr qint64 Window = 8 * 1024 * 1024;

double threadSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// The kernel's way of storing: the source through a pipe into `out`; `stored` hears of each
// range as it lands, to feed the digest from the file.
bool spliceAll(int in, int out, qint64 size, const std::function<bool(qint64, qint64)>& stored) {
    int p[2];
    if (::pipe(p) != 0)
        return false;
    ::fcntl(p[1], F_SETPIPE_SZ, PipeSize);
    bool ok = true;
    for (qint64 at = 0; ok && at < size;) {
        const ssize_t n = ::splice(in, nullptr, p[1], nullptr,
                                   size_t(std::min<qint64>(PipeSize, size - at)), SPLICE_F_MOVE);
        if (n <= 0) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t m =
                ::splice(p[0], nullptr, out, nullptr, size_t(n - done), SPLICE_F_MOVE);
            ok = m > 0;
            done += std::max<ssize_t>(m, 0);
        }
        ok = ok && (!stored || stored(at, n));
        at += n;
    }
    ::close(p[0]);
    ::close(p[1]);
    return ok;
}

// One way of storing SIZE bytes and digesting them; the digest, empty on failure.
using Way = std::function<QByteArray(int in, int out, qint64 size)>;

QByteArray readBuffer(int in, int out, qint64 size) {
    std::vector<char> buffer(Buffer);
    StreamDigest digest;
    for (qint64 at = 0; at < size;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(std::min<qint64>(Buffer, size - at)));
        if (n <= 0 || !writeAll(out, buffer.data(), size_t(n)))
            return {};
        digest.update(buffer.data(), n);
        at += n;
    }
    return digest.hex();
}

QByteArray readBack(int in, int out, qint64 size) {
    std::vector<char> buffer(Buffer);
    StreamDigest digest;
    const bool ok = spliceAll(in, out, size, [&](qint64 at, qint64 n) {
        for (qint64 done = 0; done < n;) {
            const ssize_t r =
                ::pread(out, buffer.data(), size_t(std::min<qint64>(Buffer, n - done)), at + done);
            if (r <= 0)
                return false;
            digest.update(buffer.data(), r);
            done += r;
        }
        return true;
    });
    return ok ? digest.hex() : QByteArray();
}

QByteArray mapped(int in, int out, qint64 size) {
    StreamDigest digest;
    qint64 digested = 0;
    const auto feed = [&](qint64 upTo) {
        // Whole windows of what is stored, and the rest at the end.
        while (digested < upTo && (upTo - digested >= Window || upTo == size)) {
            const qint64 n = std::min(Window, upTo - digested);
            void* m = ::mmap(nullptr, size_t(n), PROT_READ, MAP_SHARED, out, off_t(digested));
            if (m == MAP_FAILED)
                return false;
            digest.update(static_cast<const char*>(m), n);
            ::munmap(m, size_t(n));
            digested += n;
        }
        return true;
    };
    const bool ok = spliceAll(in, out, size, [&](qint64 at, qint64 n) { return feed(at + n); });
    return ok && digested == size ? digest.hex() : QByteArray();
}

QByteArray spliceAlone(int in, int out, qint64 size) {
    return spliceAll(in, out, size, {}) ? QByteArray("(none)") : QByteArray();
}

int feedWays(qint64 size, int runs, const QString& folder, const std::vector<char>& bytes) {
    QTemporaryDir dir(folder + u"/bench_digest-XXXXXX"_s);
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(folder));
        return 1;
    }
    const QByteArray source = QFile::encodeName(dir.filePath(u"source.bin"_s));
    {
        const int fd = ::open(source.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || !writeAll(fd, bytes.data(), bytes.size()) || ::close(fd) != 0) {
            std::fprintf(stderr, "cannot write the source file\n");
            return 1;
        }
    }
    StreamDigest whole;
    whole.update(bytes.data(), qsizetype(bytes.size()));
    const QByteArray expected = whole.hex();
    struct Named {
        const char* name;
        Way way;
    };
    const std::vector<Named> ways{{"read buffer", readBuffer},
                                  {"read back", readBack},
                                  {"mapped file", mapped},
                                  {"splice alone", spliceAlone}};
    std::printf("feeding the digest while %lld bytes are stored, in %s, %d runs\n",
                static_cast<long long>(size), qPrintable(dir.path()), runs);
    std::vector<std::vector<double>> cpu(ways.size()), rate(ways.size());
    const QByteArray target = QFile::encodeName(dir.filePath(u"stored.bin"_s));
    for (int run = 0; run < runs; ++run) {
        // In turns, so that the machine's load falls on each alike.
        for (size_t w = 0; w < ways.size(); ++w) {
            const int in = ::open(source.constData(), O_RDONLY);
            const int out = ::open(target.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0)
                return 1;
            QElapsedTimer clock;
            clock.start();
            const double before = threadSeconds();
            const QByteArray hex = ways[w].way(in, out, size);
            const double spent = threadSeconds() - before;
            const double wall = double(clock.nsecsElapsed()) / 1e9;
            ::close(in);
            ::close(out);
            ::unlink(target.constData());
            if (hex.isEmpty() || (hex != "(none)" && hex != expected)) {
                std::fprintf(stderr, "%s: the digest is wrong (%s)\n", ways[w].name,
                             hex.constData());
                return 1;
            }
            const double gib = double(size) / double(1 << 30);
            cpu[w].push_back(spent / gib);
            rate[w].push_back(double(size) / wall / 1e9);
            std::printf("run %d, %-12s %.3f s/GiB of CPU, %.2f GB/s\n", run + 1, ways[w].name,
                        cpu[w].back(), rate[w].back());
            std::fflush(stdout);
        }
    }
    std::printf("medians:\n");
    for (size_t w = 0; w < ways.size(); ++w)
        std::printf("  %-12s %.3f s/GiB of CPU, %.2f GB/s\n", ways[w].name, bench::median(cpu[w]),
                    bench::median(rate[w]));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    qint64 size = qint64(1) << 30;
    qint64 piece = 65536;
    int runs = 5;
    QString folder = QDir::tempPath();
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--runs"_s && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--dir"_s && i + 1 < args.size())
            folder = args[++i];
        else if (args[i] == u"--piece"_s && i + 1 < args.size() &&
                 (piece = bench::parseSize(args[++i])) > 0)
            continue;
        else if ((size = bench::parseSize(args[i])) <= 0) {
            std::fprintf(stderr, "usage: bench_digest [SIZE[K|M|G]] [--runs N] [--piece SIZE] "
                                 "[--dir FOLDER]\n");
            return 1;
        }
    }
    // Bytes that are no pattern a digest could take a short cut through.
    std::vector<char> buffer(static_cast<size_t>(size));
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (char& c : buffer) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x >> 56);
    }
    std::printf("digest of %lld bytes in pieces of %lld, %d runs\n", static_cast<long long>(size),
                static_cast<long long>(piece), runs);
    std::vector<double> rates;
    QByteArray first;
    for (int run = 0; run < runs; ++run) {
        StreamDigest digest;
        QElapsedTimer clock;
        clock.start();
        for (qint64 at = 0; at < size; at += piece)
            digest.update(buffer.data() + at, std::min(piece, size - at));
        const QByteArray hex = digest.hex();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        // The same bytes give the same digest every run, or something is wrong with the bench.
        if (run == 0)
            first = hex;
        else if (hex != first) {
            std::fprintf(stderr, "run %d gave another digest\n", run + 1);
            return 1;
        }
        rates.push_back(double(size) / seconds / 1e9);
        std::printf("run %d: %.2f GB/s (%s)\n", run + 1, rates.back(), hex.constData());
        std::fflush(stdout);
    }
    const double rate = bench::median(rates);
    std::printf("median: %.2f GB/s; costs under 5%% of any send slower than %.0f MB/s\n", rate,
                rate * 1000 * 0.05);

    // A sender digests each piece just after reading it, while it is still in the cache: the
    // first piece over and over, as many times as the buffer holds pieces.
    std::vector<double> warm;
    for (int run = 0; run < runs; ++run) {
        StreamDigest digest;
        const qint64 n = std::min(piece, size);
        QElapsedTimer clock;
        clock.start();
        for (qint64 at = 0; at < size; at += n)
            digest.update(buffer.data(), n);
        const QByteArray hex = digest.hex();
        warm.push_back(double(size) / (double(clock.nsecsElapsed()) / 1e9) / 1e9);
        std::printf("run %d, one piece in the cache: %.2f GB/s (%s)\n", run + 1, warm.back(),
                    hex.constData());
        std::fflush(stdout);
    }
    const double warmRate = bench::median(warm);
    std::printf("median, one piece in the cache: %.2f GB/s; under 5%% of any send slower than "
                "%.0f MB/s\n",
                warmRate, warmRate * 1000 * 0.05);
    std::fflush(stdout);
    return feedWays(size, runs, folder, buffer);
}
