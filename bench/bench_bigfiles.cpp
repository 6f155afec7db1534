// Start-up of the program with a huge Words.txt or FileLog.txt in its data folder.
//
//   bench_bigfiles [--words SIZE] [--log SIZE] [--runs N] [--bind ADDRESS] [--program PATH]
//
// Writes a Words.txt of SIZE (default 200M) of short Cyrillic phrases, and a FileLog.txt of
// --log's size (default none) of log lines, into a fresh data folder, starts the program on the
// offscreen platform listening on ADDRESS (default 127.0.0.201, which no test uses), and times
// from the spawn to the moment its file port (7777) takes a connection: the last listener the
// start opens. Then the peak resident size (VmHWM) at that moment. N runs (default 3), each
// with a fresh copy of the files. PATH replaces the program built beside this benchmark, to
// set an older build against this one.
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

using namespace Qt::Literals::StringLiterals;

namespace {

// Windows-1251 lines of about 40 bytes until `size` bytes are written.
bool writeLines(const QString& path, qint64 size, const QByteArray& line) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    while (block.size() < (1 << 20))
        block += line;
    for (qint64 left = size; left > 0; left -= block.size())
        if (f.write(block.constData(), qMin<qint64>(left, block.size())) < 0)
            return false;
    return true;
}

long peakRssKiB(qint64 pid) {
    QFile f(u"/proc/%1/status"_s.arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

bool portOpen(const QString& address) {
    QTcpSocket s;
    s.connectToHost(address, 7777);
    return s.waitForConnected(50);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qint64 words = 200 << 20;
    qint64 log = -1;
    int runs = 3;
    QString bind = u"127.0.0.201"_s;
    QString program = QStringLiteral(TOLCHAT_PROGRAM);
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const bool more = i + 1 < args.size();
        if (a == u"--words"_s && more)
            words = bench::parseSize(args.at(++i));
        else if (a == u"--log"_s && more)
            log = bench::parseSize(args.at(++i));
        else if (a == u"--runs"_s && more)
            runs = args.at(++i).toInt();
        else if (a == u"--bind"_s && more)
            bind = args.at(++i);
        else if (a == u"--program"_s && more)
            program = args.at(++i);
        else {
            std::fprintf(stderr, "usage: bench_bigfiles [--words SIZE] [--log SIZE] [--runs N] "
                                 "[--bind ADDRESS] [--program PATH]\n");
            return 2;
        }
    }
    if (portOpen(bind)) {
        std::fprintf(stderr, "bench_bigfiles: something listens on %s:7777 already\n",
                     qPrintable(bind));
        return 1;
    }
    std::printf("Words.txt %lld bytes, FileLog.txt %lld bytes, %d runs\n", qMax<qint64>(words, 0),
                qMax<qint64>(log, 0), runs);
    std::vector<double> times;
    std::vector<double> peaks;
    for (int r = 0; r < runs; ++r) {
        QTemporaryDir folder;
        const QString data = folder.path() + u"/data/Tolchat"_s;
        QDir().mkpath(data);
        QDir().mkpath(folder.path() + u"/tmp"_s);
        // "Привет, как дела? Всё хорошо" in Windows-1251, a phrase a line.
        if (words >= 0 && !writeLines(data + u"/Words.txt"_s, words,
                                      "\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0? "
                                      "\xC2\xF1\xB8 \xF5\xEE\xF0\xEE\xF8\xEE\r\n"))
            return 1;
        if (log >= 0 && !writeLines(data + u"/FileLog.txt"_s, log,
                                    "25.12.2026 7:28:58 SENT:     /home/user/file.bin\r\n"))
            return 1;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_DATA_HOME"_s, folder.path() + u"/data"_s);
        env.insert(u"TMPDIR"_s, folder.path() + u"/tmp"_s);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(folder.path());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        p.start(program, {u"--bind"_s, bind});
        if (!p.waitForStarted())
            return 1;
        while (!portOpen(bind)) {
            if (p.state() != QProcess::Running || t.elapsed() > 120000) {
                std::fprintf(stderr, "bench_bigfiles: the file port never opened\n");
                return 1;
            }
        }
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const double mib = double(peakRssKiB(p.processId())) / 1024.0;
        p.kill();
        p.waitForFinished();
        std::printf("run %d: file port open after %.0f ms, peak RSS %.1f MiB\n", r + 1, ms, mib);
        times.push_back(ms);
        peaks.push_back(mib);
    }
    std::printf("median: file port open after %.0f ms, peak RSS %.1f MiB\n", bench::median(times),
                bench::median(peaks));
    return 0;
}
