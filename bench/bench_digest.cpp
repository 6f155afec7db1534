// The stream digest's speed over a buffer in memory, fed in the file link's pieces, so that
// its cost can be set against the send rate bench_filesend measures.
//
//   bench_digest [SIZE] [--runs N] [--piece SIZE]
//
// SIZE is the buffer's size, with an optional K, M or G suffix (default 1G); the piece is the
// size of each update (default 64K, the sender's piece). The buffer is filled once, touched
// before the first run so no page fault is timed, and digested `runs` times (default 5). Prints
// every run, then the median and the send rate below which the digest, worked out on the same
// thread as the send, costs under 5% of it; then the same for one piece digested again and
// again, as it is in the cache when the sender has just read it.
#include "benchsupport.h"
#include "control/streamdigest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    qint64 size = qint64(1) << 30;
    qint64 piece = 65536;
    int runs = 5;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--runs"_s && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--piece"_s && i + 1 < args.size() &&
                 (piece = bench::parseSize(args[++i])) > 0)
            continue;
        else if ((size = bench::parseSize(args[i])) <= 0) {
            std::fprintf(stderr, "usage: bench_digest [SIZE[K|M|G]] [--runs N] [--piece SIZE]\n");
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
    return 0;
}
