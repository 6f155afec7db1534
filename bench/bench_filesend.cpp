// A whole file exchange, from "Отправить!" to the saved copy, against a plain network
// transfer of the same file plus a `cp` of it on the same disk.
//
//   bench_filesend [SIZE] [--runs N] [--dir FOLDER] [--net N]
//   bench_filesend --small [COUNT] [--runs N] [--dir FOLDER] [--net N]
//
// With --small, COUNT files of 4 KiB (default 10000) in one folder go in one batch from one
// file window to the other's, each as a stream of its own, one after another on one
// connection as between two copies that both have "batch", and the time runs from
// "Отправить!" until the receiver holds every one; beside it, in the same run, the same folder
// goes through `tar c | socat` to `socat | tar x`. Prints both times, the files a second of
// each and their ratio.
//
// SIZE is the file size in bytes, with an optional K, M or G suffix (default 1G). Both
// copies are real file windows, each in a process of its own on 127.0.N.1 and 127.0.N.2
// (N defaults to 251): the sender's "Отправить!" is clicked, the receiver's "Сохранить!" is
// clicked the moment it is enabled, and the time runs until the saved copy is complete. The
// plain side sends the file with a blocking read/write loop to a child that writes it with
// a blocking loop into the same folder, then `cp` copies the received file there. Each
// window process also clicks a button of its own every 10 ms and reports the longest time
// between two handled clicks, the most a user's click could have waited. Each run sends the
// file three times more between the windows: as the classic wire has it, checked by its
// digest as two copies of the program check it (the digest worked out on a thread of its own;
// the announce and the digest go over the child's standard input in place of the capability
// channel), and checked with the digest worked out on the threads that move the bytes, to
// show what the worker saves; and checked once more with the bytes moved through buffers on
// both sides (no sendfile(2), no splice(2)), the digest fed from the buffers that held them,
// beside the kernel's way whose digest reads back what was moved. One more send per run goes
// under TLS 1.3, each window with a key of its own, beside a classic one, for the encrypted rate
// against the plain one. Prints every run, then the medians and their ratios. The saved copy is
// compared with the source each run.
#include "benchsupport.h"
#include "control/streamdigest.h"
#include "core/dialogs.h"
#include "core/environment.h"
#include "core/error.h"
#include "core/guard.h"
#include "files/Unit1.h"
#include "files/threadedcheck.h"
#include "net/linksecurity.h"
#include "trust/identity.h"
#include "trust/tlssession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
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

constexpr qint64 PieceSize = 65536;
constexpr qint64 ReceiveChunk = 4 * PieceSize;

qint64 monotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class BenchDialogs final : public Dialogs {
public:
    QString openName, saveName;
    bool failed = false;
    void setWindow(QWidget*) override {} // its texts go to stderr, over no window
    QWidget* window() const override { return nullptr; }
    bool inputQuery(const QString&, const QString&, QString&) override { return false; }
    bool connectQuery(const QString&, const QString&, QString&, const FoundCopies*) override {
        return false;
    }
    void errorBox(const QString& text) override {
        failed = true;
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    void updateErrorBox(const QString& text) override { errorBox(text); }
    void plainMessage(const QString& text) override { errorBox(text); }
    Answer messageBox(const QString& text, const QString&, Icon, Buttons) override {
        errorBox(text);
        return Answer::Ok;
    }
    QString openFileName() override { return openName; }
    QString saveFileName(const QString&) override { return saveName; }
};

// A button clicked every 10 ms through posted mouse events, as the window system delivers
// a user's click; remembers the longest stretch between two handled clicks.
class ClickProbe : public QObject {
public:
    ClickProbe() {
        button_.setGeometry(0, 0, 40, 20);
        button_.show();
        QObject::connect(&button_, &QPushButton::clicked, this, [this] {
            const qint64 now = monotonicNs();
            if (measuring_ && last_ > 0)
                maxGapNs_ = std::max(maxGapNs_, now - last_);
            last_ = now;
        });
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { click(); });
        timer_.start(10);
    }
    void start() {
        measuring_ = true;
        last_ = monotonicNs();
        maxGapNs_ = 0;
    }
    void stop() { measuring_ = false; }
    double maxGapMs() const { return double(maxGapNs_) / 1e6; }

private:
    void click() {
        const QPointF at(10, 10);
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
            QApplication::postEvent(
                &button_,
                new QMouseEvent(t, at, button_.mapToGlobal(at), Qt::LeftButton,
                                t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
    }
    QPushButton button_;
    QTimer timer_;
    bool measuring_ = false;
    qint64 last_ = 0;
    qint64 maxGapNs_ = 0;
};

class DigestCheck final : public StreamCheck {
public:
    void update(const char* data, qsizetype size) override { digest_.update(data, size); }
    QByteArray result() const override { return digest_.result(); }

private:
    StreamDigest digest_;
};

// As the program makes them, on a thread of their own; or `inline`, on the thread that moves
// the bytes, to show what the worker saves.
NewStreamCheck digestChecks(bool inline_ = false) {
    return [inline_]() -> std::unique_ptr<StreamCheck> {
        if (inline_)
            return std::make_unique<DigestCheck>();
        return std::make_unique<ThreadedCheck>(std::make_unique<DigestCheck>());
    };
}

bool sameFiles(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    std::vector<char> x(size_t(4 * 1024 * 1024)), y(x.size());
    for (;;) {
        const qint64 n = fa.read(x.data(), qint64(x.size()));
        const qint64 m = fb.read(y.data(), qint64(y.size()));
        if (n != m || n < 0)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(x.data(), y.data(), size_t(n)) != 0)
            return false;
    }
}

// TLS 1.3 with a key of this process's own; any peer's key passes, as the speed is what is
// measured here (the copies judge it by the pairing).
struct BenchSecurity : net::LinkSecurity {
    Identity identity = Identity::generate();
    QSslSocket* newSocket() const override {
        auto* s = new QSslSocket;
        s->setSslConfiguration(TlsSession::configuration(identity));
        return s;
    }
    bool requiredFrom(const QHostAddress&) const override { return true; }
    QString judge(const QHostAddress&, const QSslCertificate&) const override { return {}; }
};

Environment windowEnvironment(const QHostAddress& at, const QString& dir, const QString& who,
                              Dialogs* dialogs) {
    Environment env;
    env.bindAddress = at;
    env.dataDir = dir + u"/data-"_s + who;
    env.receivedDir = dir + u"/received-"_s + who;
    QDir().mkpath(env.dataDir);
    QDir().mkpath(env.receivedDir);
    env.dialogs = dialogs;
    return env;
}

// Child: the receiving copy's file window. Saves the first file it gets to `saveAs` and
// reports when the copy was complete.
// With `checked`, the stream is checked: the sender's announce and digest come as lines on
// standard input, "stream SIZE NAMEHEX" and "digest SIZE HEX NAMEHEX".
int receiveWindow(const QHostAddress& at, const QString& dir, const QString& source, bool checked,
                  bool inline_, bool buffered, bool encrypted) {
    BenchDialogs dialogs;
    dialogs.saveName = dir + u"/saved.bin"_s;
    Guard guard(dialogs);
    Environment env = windowEnvironment(at, dir, u"receiver"_s, &dialogs);
    auto form = std::make_unique<TFSForm>(env, guard);
    form->transfer.isChatPeer = [](const QHostAddress&) { return true; };
    BenchSecurity security;
    if (encrypted)
        form->transfer.FServ.security = &security;
    int digests = 0;
    QByteArray input;
    QSocketNotifier stdinReadable(0, QSocketNotifier::Read);
    if (buffered)
        form->transfer.FServ.linkCalls.splice = nullptr;
    if (checked) {
        form->transfer.FServ.newCheck = digestChecks(inline_);
        QObject::connect(&stdinReadable, &QSocketNotifier::activated, [&] {
            char buf[4096];
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                stdinReadable.setEnabled(false);
                return;
            }
            input.append(buf, n);
            for (qsizetype lf; (lf = input.indexOf('\n')) >= 0;) {
                const QList<QByteArray> w = input.left(lf).split(' ');
                input.remove(0, lf + 1);
                if (w.size() == 3 && w[0] == "stream") {
                    form->transfer.FServ.streamAnnounced(QByteArray::fromHex(w[2]),
                                                         w[1].toLongLong());
                    say("announced");
                } else if (w.size() == 4 && w[0] == "digest") {
                    ++digests;
                    form->transfer.FServ.digestArrived(QByteArray::fromHex(w[3]), w[1].toLongLong(),
                                                       QByteArray::fromHex(w[2]));
                }
            }
        });
    } else {
        stdinReadable.setEnabled(false);
    }
    form->show();
    ClickProbe probe;
    QTimer user;
    bool clicked = false;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!clicked && form->ui.BSave->isEnabled()) {
            clicked = true;
            probe.start();
            form->ui.BSave->click();
        }
        if (clicked && !form->transfer.FileLog.isEmpty()) {
            const qint64 savedAt = monotonicNs();
            probe.stop();
            user.stop();
            const bool ok = !dialogs.failed && sameFiles(dialogs.saveName, source) &&
                            digests == (checked ? 1 : 0);
            say("saved " + QByteArray::number(savedAt) + ' ' +
                QByteArray::number(probe.maxGapMs(), 'f', 1) + (ok ? " ok" : " corrupt"));
            QFile::remove(dialogs.saveName);
            form->transfer.deleteReceivedFile();
            QCoreApplication::exit(ok ? 0 : 2);
        }
    });
    user.start(1);
    say("ready");
    QTimer::singleShot(0, [&] { probe.start(); });
    return QApplication::exec();
}

// Child: the plain blocking loop, socket to file, then one byte back when all is written.
int receivePlain(const QHostAddress& at, const QString& dir, qint64 size) {
    quint16 port = 0;
    const int ls = bench::listenPlain(at.toIPv4Address(), port);
    if (ls < 0)
        return 1;
    say("ready " + QByteArray::number(port));
    const int s = ::accept(ls, nullptr, nullptr);
    const QByteArray path = QFile::encodeName(dir + u"/plain.bin"_s);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (s < 0 || fd < 0 || !bench::receivePlainInto(s, fd, size, ReceiveChunk))
        return 1;
    bench::drainAndClose(s);
    return 0;
}

// Child: a receiving file window that keeps `count` files and reports when the last one is
// in, with whether every one holds the bytes of the file of its name under `source`.
int receiveMany(const QHostAddress& at, const QString& dir, const QString& source, int count) {
    BenchDialogs dialogs;
    Guard guard(dialogs);
    Environment env = windowEnvironment(at, dir, u"receiver"_s, &dialogs);
    auto form = std::make_unique<TFSForm>(env, guard);
    form->transfer.isChatPeer = [](const QHostAddress&) { return true; };
    form->transfer.peerSendsFolders = [] { return true; };
    // As between two copies that both have "batch": the files share one connection.
    form->transfer.FServ.takesMany = [] { return true; };
    form->transfer.maxKept = count + 1;
    form->transfer.flashMs = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QList<FileTransfer::Kept>& kept = form->transfer.keptFiles();
        if (kept.size() < count)
            return;
        const qint64 doneAt = monotonicNs();
        poll.stop();
        bool ok = !dialogs.failed;
        for (const FileTransfer::Kept& k : kept) {
            QFile got(k.file), sent(QFileInfo(source).dir().filePath(k.name));
            ok = ok && got.open(QIODevice::ReadOnly) && sent.open(QIODevice::ReadOnly) &&
                 got.readAll() == sent.readAll();
        }
        say("kept " + QByteArray::number(doneAt) + (ok ? " ok" : " corrupt"));
        form->transfer.deleteReceivedFile();
        QCoreApplication::exit(ok ? 0 : 2);
    });
    poll.start(1);
    say("ready");
    return QApplication::exec();
}

bool writeSmallFiles(const QString& folder, int count) {
    if (!QDir().mkpath(folder))
        return false;
    QByteArray block(4096, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        for (qsizetype j = 0; j < block.size(); ++j)
            block[j] = char((i * 7919 + j * 31) ^ (j >> 3));
        QFile f(QDir(folder).filePath(u"f%1.bin"_s.arg(i, 5, 10, QChar(u'0'))));
        if (!f.open(QIODevice::WriteOnly) || f.write(block) != block.size())
            return false;
    }
    return true;
}

// The same folder through tar and socat: seconds from the start of `tar c` until `tar x`
// has written the last file; -1 when it fails.
double runTar(const QHostAddress& from, const QHostAddress& to, const QString& folder,
              const QString& into) {
    QDir().mkpath(into);
    const QString port = u"47777"_s;
    QProcess receiver;
    receiver.start(u"sh"_s,
                   {u"-c"_s, u"socat -u TCP-LISTEN:%1,bind=%2,reuseaddr - | tar x -C '%3'"_s.arg(
                                 port, to.toString(), into)});
    if (!receiver.waitForStarted())
        return -1;
    // Until socat listens; a refused connect is tried again.
    const qint64 t0 = monotonicNs();
    int status = 1;
    for (int tries = 0; tries < 200 && status != 0; ++tries) {
        status = QProcess::execute(
            u"sh"_s, {u"-c"_s, u"tar c -C '%1' . | socat -u - TCP:%2:%3,bind=%4 2>/dev/null"_s.arg(
                                   QFileInfo(folder).absoluteFilePath(), to.toString(), port,
                                   from.toString())});
        if (status != 0)
            QThread::msleep(10);
    }
    if (status != 0 || !receiver.waitForFinished(-1) || receiver.exitCode() != 0)
        return -1;
    return double(monotonicNs() - t0) / 1e9;
}

QStringList childArguments(const QString& mode, const QHostAddress& at, const QString& dir,
                           const QString& extra, const QString& more = u"-"_s) {
    return {mode, at.toString(), dir, extra, more};
}

bool startChild(QProcess& p, const QStringList& args, QByteArray* readyLine) {
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForStarted() || !p.waitForReadyRead(30000))
        return false;
    *readyLine = p.readLine().trimmed();
    return readyLine->startsWith("ready");
}

// One batch of the small files between two windows: seconds from "Отправить!" until the
// receiver holds them all.
double runSmall(TFSForm& sender, const QHostAddress& to, const QString& dir, const QString& folder,
                int count) {
    QProcess child;
    QByteArray ready;
    const QString first = QDir(folder).filePath(u"f00000.bin"_s);
    if (!startChild(child,
                    childArguments(u"--receive-many"_s, to, dir, first, QString::number(count)),
                    &ready))
        return -1;
    sender.transfer.setPeerHost(to.toString());
    sender.transfer.FClient.newCheck = NewStreamCheck();
    sender.transfer.FClient.keepsOpen = [] { return true; };
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (QString& f : files)
        f = QDir(folder).filePath(f);
    sender.transfer.prepare(files);
    const qint64 t0 = monotonicNs();
    sender.ui.BSend->click();
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    const QList<QByteArray> w = child.readAll().trimmed().split(' ');
    if (w.size() != 3 || w[0] != "kept" || w[2] != "ok")
        return -1;
    return double(w[1].toLongLong() - t0) / 1e9;
}

struct Plain {
    double networkS = 0, cpS = 0;
};

bool runPlain(const QHostAddress& from, const QHostAddress& to, const QString& dir,
              const QString& source, qint64 size, Plain& out) {
    QProcess child;
    QByteArray ready;
    if (!startChild(child, childArguments(u"--receive-plain"_s, to, dir, QString::number(size)),
                    &ready))
        return false;
    const quint16 port = quint16(ready.split(' ').value(1).toUInt());
    const qint64 t0 = monotonicNs();
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from.toIPv4Address());
    dst.sin_addr.s_addr = htonl(to.toIPv4Address());
    dst.sin_port = htons(port);
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY);
    if (s < 0 || in < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0)
        return false;
    std::vector<char> buf(static_cast<size_t>(PieceSize));
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(s, buf.data() + off, size_t(n - off));
            if (w <= 0)
                return false;
            off += w;
        }
    }
    ::close(in);
    char ack = 0;
    if (::read(s, &ack, 1) != 1)
        return false;
    const qint64 t1 = monotonicNs();
    ::close(s);
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return false;
    const QString received = dir + u"/plain.bin"_s, copied = dir + u"/plain-copy.bin"_s;
    const qint64 t2 = monotonicNs();
    if (QProcess::execute(u"cp"_s, {received, copied}) != 0)
        return false;
    const qint64 t3 = monotonicNs();
    const bool ok = sameFiles(copied, source);
    QFile::remove(received);
    QFile::remove(copied);
    out.networkS = double(t1 - t0) / 1e9;
    out.cpS = double(t3 - t2) / 1e9;
    return ok;
}

struct Ours {
    double totalS = 0, sendS = 0, senderGapMs = 0, receiverGapMs = 0;
};

bool runOurs(TFSForm& sender, ClickProbe& probe, const QHostAddress& to, const QString& dir,
             const QString& source, bool checked, Ours& out, bool inline_ = false,
             bool buffered = false, const net::LinkSecurity* encrypted = nullptr) {
    QProcess child;
    QByteArray ready;
    if (!startChild(child,
                    childArguments(u"--receive-window"_s, to, dir, source,
                                   encrypted  ? u"encrypted"_s
                                   : !checked ? u"-"_s
                                   : inline_  ? u"inline"_s
                                   : buffered ? u"buffered"_s
                                              : u"checked"_s),
                    &ready))
        return false;
    sender.transfer.FClient.linkCalls = FileLinkCalls::system();
    if (buffered)
        sender.transfer.FClient.linkCalls.sendfile = nullptr;
    sender.transfer.FClient.security = encrypted;
    sender.transfer.FClient.securePeer = [to] { return to; };
    sender.transfer.setPeerHost(to.toString());
    sender.transfer.prepare(source);
    sender.transfer.FClient.newCheck = checked ? digestChecks(inline_) : NewStreamCheck();
    sender.transfer.FClient.onDigest = [&child](const QByteArray& name, qint64 size,
                                                const QByteArray& digest) {
        child.write("digest " + QByteArray::number(size) + ' ' + digest.toHex() + ' ' +
                    name.toHex() + '\n');
    };
    if (checked) {
        // Announced and taken before the dial, as the channel's frame comes ahead of it.
        child.write("stream " + QByteArray::number(QFileInfo(source).size()) + ' ' +
                    QFileInfo(source).fileName().toUtf8().toHex() + '\n');
        if (!child.waitForReadyRead(10000) || child.readLine().trimmed() != "announced")
            return false;
    }
    probe.start();
    const qint64 t0 = monotonicNs();
    sender.ui.BSend->click(); // returns once the receiver has confirmed the whole file
    out.sendS = double(monotonicNs() - t0) / 1e9;
    probe.stop();
    out.senderGapMs = probe.maxGapMs();
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> w = child.readAll().trimmed().split(' ');
    if (w.size() != 4 || w[0] != "saved" || w[3] != "ok")
        return false;
    out.totalS = double(w[1].toLongLong() - t0) / 1e9;
    out.receiverGapMs = w[2].toDouble();
    return true;
}

bool writeSource(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::vector<char> block(size_t(1024 * 1024 + 13));
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = char(x >> 56);
    }
    for (qint64 at = 0; at < size;) {
        const qint64 n = std::min<qint64>(qint64(block.size()), size - at);
        if (f.write(block.data(), n) != n)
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
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 5 && args[0] == u"--receive-window"_s)
        return receiveWindow(QHostAddress(args[1]), args[2], args[3],
                             args[4] != u"-"_s && args[4] != u"encrypted"_s, args[4] == u"inline"_s,
                             args[4] == u"buffered"_s, args[4] == u"encrypted"_s);
    if (args.size() == 5 && args[0] == u"--receive-plain"_s)
        return receivePlain(QHostAddress(args[1]), args[2], args[3].toLongLong());
    if (args.size() == 5 && args[0] == u"--receive-many"_s)
        return receiveMany(QHostAddress(args[1]), args[2], args[3], args[4].toInt());

    qint64 size = qint64(1) << 30;
    int runs = 1, net = 251, small = 0;
    QString base = QDir::tempPath();
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--runs"_s && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--dir"_s && i + 1 < args.size())
            base = args[++i];
        else if (args[i] == u"--net"_s && i + 1 < args.size())
            net = args[++i].toInt();
        else if (args[i] == u"--small"_s)
            small = i + 1 < args.size() && args[i + 1].toInt() > 0 ? args[++i].toInt() : 10000;
        else if ((size = parseSize(args[i])) < 0) {
            std::fprintf(
                stderr,
                "usage: bench_filesend [SIZE[K|M|G]] [--runs N] [--dir FOLDER] [--net N]\n");
            return 2;
        }
    }
    const QHostAddress from(u"127.0.%1.1"_s.arg(net)), to(u"127.0.%1.2"_s.arg(net));
    QTemporaryDir dir(base + u"/bench_filesend-XXXXXX"_s);
    if (small > 0) {
        const QString folder = dir.filePath(u"small"_s);
        if (!dir.isValid() || !writeSmallFiles(folder, small)) {
            std::fprintf(stderr, "cannot write the small files in %s\n", qPrintable(base));
            return 1;
        }
        BenchDialogs dialogs;
        Guard guard(dialogs);
        Environment env = windowEnvironment(from, dir.path(), u"sender"_s, &dialogs);
        TFSForm sender(env, guard);
        std::printf("%d files of 4096 bytes in %s, %s -> %s\n", small, qPrintable(dir.path()),
                    qPrintable(from.toString()), qPrintable(to.toString()));
        std::vector<double> tarS, oursS;
        for (int run = 1; run <= runs; ++run) {
            const QString into = dir.filePath(u"untarred-%1"_s.arg(run));
            const double t = runTar(from, to, folder, into);
            QDir(into).removeRecursively();
            const double o = runSmall(sender, to, dir.path(), folder, small);
            if (t < 0 || o < 0) {
                std::fprintf(stderr, "run %d failed (tar %.2f, ours %.2f)\n", run, t, o);
                return 1;
            }
            tarS.push_back(t);
            oursS.push_back(o);
            std::printf("run %d: tar | socat %.2f s (%.0f files/s) | one batch on one "
                        "connection %.2f s (%.0f files/s)\n",
                        run, t, small / t, o, small / o);
            std::fflush(stdout);
        }
        const double t = median(tarS), o = median(oursS);
        std::printf("median: tar | socat %.2f s, one batch %.2f s: %.2f of tar's rate (target "
                    "0.25)\n",
                    t, o, t / o);
        return 0;
    }
    const QString source = dir.filePath(u"source.bin"_s);
    if (!dir.isValid() || !writeSource(source, size)) {
        std::fprintf(stderr, "cannot write the source file in %s\n", qPrintable(base));
        return 1;
    }
    BenchDialogs dialogs;
    Guard guard(dialogs);
    Environment env = windowEnvironment(from, dir.path(), u"sender"_s, &dialogs);
    TFSForm sender(env, guard);
    sender.show();
    ClickProbe probe;

    std::printf("file exchange of %lld bytes in %s, %s -> %s\n", static_cast<long long>(size),
                qPrintable(dir.path()), qPrintable(from.toString()), qPrintable(to.toString()));
    std::vector<double> plainS, oursS, senderGap, receiverGap, classicSendS, checkedSendS,
        inlineSendS, bufferedSendS, encryptedSendS, besideSendS, encryptedGap;
    const BenchSecurity security;
    for (int run = 1; run <= runs; ++run) {
        Plain p;
        Ours o, classic, checked, inlined, buffered;
        if (!runPlain(from, to, dir.path(), source, size, p)) {
            std::fprintf(stderr, "plain run %d failed\n", run);
            return 1;
        }
        if (!runOurs(sender, probe, to, dir.path(), source, false, o)) {
            std::fprintf(stderr, "file window run %d failed\n", run);
            return 1;
        }
        // The two sends side by side, in turn, so that both meet the same machine.
        if (!runOurs(sender, probe, to, dir.path(), source, true, checked) ||
            !runOurs(sender, probe, to, dir.path(), source, true, inlined, true) ||
            !runOurs(sender, probe, to, dir.path(), source, true, buffered, false, true) ||
            !runOurs(sender, probe, to, dir.path(), source, false, classic)) {
            std::fprintf(stderr, "checked or classic run %d failed\n", run);
            return 1;
        }
        // Encrypted and classic in turn, as the checked ones above.
        Ours encrypted, beside;
        if (!runOurs(sender, probe, to, dir.path(), source, false, encrypted, false, false,
                     &security) ||
            !runOurs(sender, probe, to, dir.path(), source, false, beside)) {
            std::fprintf(stderr, "encrypted or classic run %d failed\n", run);
            return 1;
        }
        encryptedSendS.push_back(encrypted.sendS);
        besideSendS.push_back(beside.sendS);
        encryptedGap.push_back(std::max(encrypted.senderGapMs, encrypted.receiverGapMs));
        std::printf("run %d: send encrypted %.2f s, classic beside it %.2f s\n", run,
                    encrypted.sendS, beside.sendS);
        classicSendS.push_back(o.sendS);
        classicSendS.push_back(classic.sendS);
        checkedSendS.push_back(checked.sendS);
        inlineSendS.push_back(inlined.sendS);
        bufferedSendS.push_back(buffered.sendS);
        std::printf("run %d: send classic %.2f s, %.2f s | send checked by digest %.2f s, with "
                    "the digest on the sending and receiving threads %.2f s, through buffers "
                    "%.2f s\n",
                    run, o.sendS, classic.sendS, checked.sendS, inlined.sendS, buffered.sendS);
        plainS.push_back(p.networkS + p.cpS);
        oursS.push_back(o.totalS);
        senderGap.push_back(o.senderGapMs);
        receiverGap.push_back(o.receiverGapMs);
        std::printf("run %d: plain network %.2f s + cp %.2f s = %.2f s | send and save %.2f s | "
                    "longest wait for a click: sender %.1f ms, receiver %.1f ms\n",
                    run, p.networkS, p.cpS, p.networkS + p.cpS, o.totalS, o.senderGapMs,
                    o.receiverGapMs);
        std::fflush(stdout);
    }
    const double ratio = median(oursS) / median(plainS);
    std::printf("median: plain %.2f s, send and save %.2f s, ratio %.2f (target 1.05); "
                "longest wait for a click: sender %.1f ms, receiver %.1f ms (target 100)\n",
                median(plainS), median(oursS), ratio,
                *std::max_element(senderGap.begin(), senderGap.end()),
                *std::max_element(receiverGap.begin(), receiverGap.end()));
    const double rate = double(size) / 1e6 / median(classicSendS);
    const double checkedRate = double(size) / 1e6 / median(checkedSendS);
    std::printf("median send: classic %.2f s (%.0f MB/s), checked by digest %.2f s (%.0f MB/s): "
                "the digest costs %.1f%% of the send rate (target 5; bench_digest tells the rate "
                "below which it holds)\n",
                median(classicSendS), rate, median(checkedSendS), checkedRate,
                100.0 * (1.0 - checkedRate / rate));
    const double inlineRate = double(size) / 1e6 / median(inlineSendS);
    std::printf("with the digest on the threads that move the bytes: %.2f s (%.0f MB/s), "
                "%.1f%% of the send rate\n",
                median(inlineSendS), inlineRate, 100.0 * (1.0 - inlineRate / rate));
    const double bufferedRate = double(size) / 1e6 / median(bufferedSendS);
    std::printf("checked through buffers, the digest fed from them: %.2f s (%.0f MB/s), %.1f%% "
                "of the send rate, %.2f of the checked send by the kernel\n",
                median(bufferedSendS), bufferedRate, 100.0 * (1.0 - bufferedRate / rate),
                median(bufferedSendS) / median(checkedSendS));
    const double besideRate = double(size) / 1e6 / median(besideSendS);
    const double encryptedRate = double(size) / 1e6 / median(encryptedSendS);
    std::printf("encrypted send: %.2f s (%.0f MB/s) beside classic %.2f s (%.0f MB/s): %.2f of "
                "the plain rate (target 0.80); longest wait for a click %.1f ms\n",
                median(encryptedSendS), encryptedRate, median(besideSendS), besideRate,
                encryptedRate / besideRate,
                *std::max_element(encryptedGap.begin(), encryptedGap.end()));
    return 0;
}
