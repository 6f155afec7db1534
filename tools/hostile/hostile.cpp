// A hostile chat peer and a foreign computer against a running copy of the program.
//
// Starts the program bound to 127.0.N.1 and plays the chat peer from 127.0.N.2 and a third
// computer from 127.0.N.3. First the peer resets each of its links and dials it again while
// the error box of the first reset stands. Then, for a bounded time, it throws random, glued,
// split and oversized messages at all five links (the capability channel's included), resets and
// half-closes connections and opens storms of them. It checks that the copy still runs, answers an
// empty file stream with "OK", that its channel still answers a sound hello and turns away a
// foreign computer's and a trickled one, that its descriptors and memory came back within their
// bounds, and that SIGTERM ends it with status 0 and without its received-files folder. Exit status
// 0 when all holds.
#include "support/farend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

enum Link { Chat, Tennis, Control, File, Channel, LinkCount };
const std::array<const char*, LinkCount> linkNames = {"chat", "tennis", "control", "file",
                                                      "channel"};
const std::array<quint16, LinkCount> linkPorts = {1030, 1031, 1130, 7777, 1131};
// The copy gives a channel peer this long for its whole hello, and a little more.
constexpr int ChannelHelloMs = 5000 + 2000;

struct Options {
    QString binary = QString::fromUtf8(TOLCHAT_BINARY);
    int seconds = 120;
    int net = 250;
    quint32 seed = 0;
    int fdSlack = 8;
    qint64 rssSlackMiB = 64;
};

struct Counts {
    qint64 messages = 0, bytesOut = 0, bytesIn = 0, connects = 0, closedByCopy = 0, resets = 0,
           halfCloses = 0;
};

struct Sample {
    int fds = -1;
    qint64 rssKiB = -1;
};

Sample sample(qint64 pid) {
    Sample s;
    const QDir fd(u"/proc/%1/fd"_s.arg(pid));
    if (fd.exists())
        s.fds = int(fd.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                s.rssKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return s;
}

// CPU seconds the process has used, user and system together.
double cpuSeconds(qint64 pid) {
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = stat.readAll();
    const QList<QByteArray> f = all.mid(all.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 13)
        return -1;
    return double(f[11].toLongLong() + f[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

class Hostile : public QObject {
public:
    explicit Hostile(const Options& o)
        : o_(o), seed_(o.seed ? o.seed : QRandomGenerator::global()->generate()), rng_(seed_) {}

    int run();

private:
    struct Conn {
        QPointer<QTcpSocket> socket;
        Link link;
        bool foreign;
        bool home;
    };
    struct Piece {
        QPointer<QTcpSocket> socket;
        Link link;
        QByteArray bytes;
    };

    QHostAddress address(int host) const {
        return QHostAddress(u"127.0.%1.%2"_s.arg(o_.net).arg(host));
    }
    QTcpSocket* open(Link link, bool foreign, bool home = false);
    void tick();
    void keepHomeLinks();
    bool connected(const QPointer<QTcpSocket>& s) const {
        return s && s->state() == QAbstractSocket::ConnectedState;
    }
    QTcpSocket* anyConnection(Link link);
    void write(QTcpSocket* s, Link link, const QByteArray& bytes, bool counted = true);
    QByteArray message(Link link);
    QByteArray garbage(int length);
    void reset(QTcpSocket* s, Link link);
    static void closeOurs(QTcpSocket* s, bool abort) {
        s->setProperty("byUs", true);
        if (abort)
            s->abort();
        else
            s->disconnectFromHost();
    }
    void halfClose(QTcpSocket* s, Link link);
    void dropAll(bool keepHome);
    bool waitFor(const std::function<bool()>& done, int ms);
    bool startCopy();
    bool resetAndRedialEachLink();
    bool endedBySignal();
    bool emptyStreamAnswered();
    bool emptyStreamTry();
    struct ChannelAnswer {
        bool hello = false; // the copy's own hello came back
        bool open = false;  // the connection still stood at the end
    };
    ChannelAnswer channelTry(int host, const QByteArray& sent, int waitMs, bool untilClosed);
    void watch();

    Options o_;
    quint32 seed_;
    QRandomGenerator rng_;
    QTemporaryDir dir_;
    QProcess copy_;
    qint64 pid_ = 0;
    std::vector<Conn> conns_;
    std::deque<Piece> pieces_;
    std::array<Counts, LinkCount> peer_{}, foreign_{};
    std::array<QPointer<QTcpSocket>, LinkCount> home_{};
    Sample before_, peak_, after_;
    bool copyEnded_ = false;
};

QTcpSocket* Hostile::open(Link link, bool foreign, bool home) {
    // Our own sockets stay bounded too: the oldest extra goes first.
    if (conns_.size() > 400) {
        auto it = std::find_if(conns_.begin(), conns_.end(), [](const Conn& c) { return !c.home; });
        if (it != conns_.end() && it->socket)
            closeOurs(it->socket, true);
    }
    auto* s = new QTcpSocket(this);
    Counts& c = (foreign ? foreign_ : peer_)[link];
    s->bind(address(foreign ? 3 : 2), 0);
    connect(s, &QTcpSocket::readyRead, s, [s, &c] { c.bytesIn += s->skip(s->bytesAvailable()); });
    connect(s, &QTcpSocket::disconnected, s, [s, &c] {
        if (!s->property("byUs").toBool())
            ++c.closedByCopy;
        s->deleteLater();
    });
    connect(s, &QTcpSocket::errorOccurred, s, [s](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            s->deleteLater();
    });
    s->connectToHost(address(1), linkPorts[link]);
    ++c.connects;
    conns_.push_back({s, link, foreign, home});
    return s;
}

QTcpSocket* Hostile::anyConnection(Link link) {
    std::vector<QTcpSocket*> fit;
    for (const Conn& c : conns_)
        if (c.link == link && !c.foreign && connected(c.socket))
            fit.push_back(c.socket);
    return fit.empty() ? nullptr : fit[rng_.bounded(int(fit.size()))];
}

void Hostile::write(QTcpSocket* s, Link link, const QByteArray& bytes, bool counted) {
    // A copy that stops reading makes our own buffer grow; skip rather than pile up.
    if (!s || s->bytesToWrite() > 4 * 1024 * 1024)
        return;
    Counts& c = (s->localAddress() == address(3) ? foreign_ : peer_)[link];
    s->write(bytes);
    c.bytesOut += bytes.size();
    if (counted)
        ++c.messages;
}

QByteArray Hostile::garbage(int length) {
    QByteArray b(length, Qt::Uninitialized);
    for (char& ch : b)
        ch = char(rng_.bounded(256));
    return b;
}

// Mostly noise that starts the way a real message does, so the parsers get past their first
// tests; sometimes a sound message.
QByteArray Hostile::message(Link link) {
    static const QList<QByteArray> tennis = {"StartTennis", "StopTennis", "1\r\n2\r\n3\r\n4\r\n5",
                                             "-1\r\n99999999999\r\n\r\n", "12\r\n"};
    static const QList<QByteArray> control = {"@IsStarted",
                                              "@S111111111111111111111",
                                              "@S1",
                                              "@Victory",
                                              "~1",
                                              "~2",
                                              "~3",
                                              "~1\xff",
                                              "aborted",
                                              "f.txt\r\n10\r\n1",
                                              "x\r\n-5\r\n",
                                              "\r\n\r\n\r\n",
                                              "@"};
    static const QList<QByteArray> channel = {
        "TOLCHAT 1 0.1 digest\n", "TOLCHAT 1", "TOLCHAT 2-3 digest\n",
        "TOLCHAT 1-999 999.999 a b c d e f g h i j k l m n o p q r s t u v w x y z\n",
        "TOLCHAT 1 digest\nstream 7\n9 a.txt",
        "TOLCHAT 1 digest\ndigest 40\n12 00112233445566778899aabbccddeeff a",
        "TOLCHAT 1 digest\ndigest 16384\n", "TOLCHAT 1 digest\nstream 99999\n", "stream 5\n1 a\n",
        "TOLCHAT 01\n",
        // A cut send going on: a start never offered, one past the end, a stop of nothing,
        // an offer nobody asked for, and the same stream announced over and over.
        "TOLCHAT 1 digest resume\nresume 9\n9 5 a.txt",
        "TOLCHAT 1 digest resume\nstream 7\n9 a.txtresume 10\n9 99 a.txt",
        "TOLCHAT 1 digest resume\nstop 7\n9 a.txt",
        "TOLCHAT 1 digest resume\noffer 38\n9 5 00112233445566778899aabbccddeeff a",
        "TOLCHAT 1 digest resume\nstream 7\n9 a.txtstream 7\n9 a.txtstream 7\n9 a.txt",
        "TOLCHAT 1 digest resume\nresume 14\n1 10000000000 "};
    static const QList<QByteArray> file = {
        "0000         0",  "0001a         5hello", "0001a",           "9999", "-001", "00a1",
        "0001x9999999999", "0001x2000000000",      "0001x    100000", "    "};
    QByteArray b;
    const int length = rng_.bounded(8) == 0 ? rng_.bounded(5000) : rng_.bounded(40);
    switch (link) {
    case Chat:
        b = rng_.bounded(2) ? "\xcf\xf0\xe8\xe2\xe5\xf2\r\n"_ba : QByteArray();
        break;
    case Tennis:
        b = tennis[rng_.bounded(int(tennis.size()))];
        break;
    case Control:
        b = control[rng_.bounded(int(control.size()))];
        break;
    case File:
        b = file[rng_.bounded(int(file.size()))];
        return rng_.bounded(2) ? b : b + garbage(rng_.bounded(40));
    case Channel:
        b = channel[rng_.bounded(int(channel.size()))];
        break;
    default:
        break;
    }
    return rng_.bounded(3) == 0 ? b : b + garbage(length);
}

void Hostile::reset(QTcpSocket* s, Link link) {
    const auto fd = int(s->socketDescriptor());
    if (fd >= 0) {
        const linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ++peer_[link].resets;
    closeOurs(s, true);
}

void Hostile::halfClose(QTcpSocket* s, Link link) {
    const auto fd = int(s->socketDescriptor());
    if (fd >= 0 && ::shutdown(fd, SHUT_WR) == 0)
        ++peer_[link].halfCloses;
}

void Hostile::tick() {
    conns_.erase(
        std::remove_if(conns_.begin(), conns_.end(), [](const Conn& c) { return !c.socket; }),
        conns_.end());
    // Split messages go on, a piece a tick.
    for (int i = 0; i < 4 && !pieces_.empty(); ++i) {
        Piece p = std::move(pieces_.front());
        pieces_.pop_front();
        if (connected(p.socket))
            write(p.socket, p.link, p.bytes, false);
    }
    const auto link = Link(rng_.bounded(int(LinkCount)));
    const int action = rng_.bounded(100);
    QTcpSocket* s = anyConnection(link);
    if (action < 40) { // one message
        if (s)
            write(s, link, message(link));
    } else if (action < 52) { // several glued into one write
        if (s) {
            QByteArray glued;
            const int n = 2 + rng_.bounded(8);
            for (int i = 0; i < n; ++i)
                glued += message(link);
            write(s, link, glued);
            (s->localAddress() == address(3) ? foreign_ : peer_)[link].messages += n - 1;
        }
    } else if (action < 62) { // one message in pieces over the next ticks
        if (s) {
            const QByteArray m = message(link) + message(link);
            int at = 0;
            while (at < m.size()) {
                const int n = 1 + rng_.bounded(qMax(1, int(m.size()) / 3));
                pieces_.push_back({s, link, m.mid(at, n)});
                at += n;
            }
            ++peer_[link].messages;
        }
    } else if (action < 64) { // oversized
        if (s)
            write(s, link, message(link) + garbage(256 * 1024 + rng_.bounded(4 * 1024 * 1024)));
    } else if (action < 70) { // the peer's own links stay up; storms reset the chat too
        if (s && s != home_[link])
            reset(s, link);
    } else if (action < 74) {
        if (s && s != home_[link])
            halfClose(s, link);
    } else if (action < 84) { // a new connection that starts talking at once
        QTcpSocket* n = open(link, false);
        connect(n, &QTcpSocket::connected, n, [this, n, link] { write(n, link, message(link)); });
    } else if (action < 86) { // a storm: many at once, most dropped again soon
        const int n = 20 + rng_.bounded(80);
        for (int i = 0; i < n; ++i) {
            QTcpSocket* c = open(link, false);
            if (rng_.bounded(2))
                connect(c, &QTcpSocket::connected, c, [this, c, link] { reset(c, link); });
        }
    } else if (action < 94) { // the foreign computer tries its luck
        // Not on the chat port while the peer is away: it would take the chat.
        if (link == Chat && !connected(home_[Chat]))
            return;
        QTcpSocket* n = open(link, true);
        connect(n, &QTcpSocket::connected, n, [this, n, link] { write(n, link, message(link)); });
    } else { // drop an extra connection the clean way
        if (s && s != home_[link])
            closeOurs(s, false);
    }
}

void Hostile::keepHomeLinks() {
    if (!home_[Chat] || home_[Chat]->state() == QAbstractSocket::UnconnectedState)
        home_[Chat] = open(Chat, false, true);
    if (!connected(home_[Chat]))
        return;
    for (Link l : {Tennis, Control})
        if (!home_[l] || home_[l]->state() == QAbstractSocket::UnconnectedState)
            home_[l] = open(l, false, true);
}

void Hostile::dropAll(bool keepHome) {
    pieces_.clear();
    for (Conn& c : conns_)
        if (c.socket && !(keepHome && c.home))
            closeOurs(c.socket, true);
    conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                [](const Conn& c) {
                                    return !c.socket ||
                                           c.socket->state() == QAbstractSocket::UnconnectedState;
                                }),
                 conns_.end());
}

bool Hostile::waitFor(const std::function<bool()>& done, int ms) {
    if (done())
        return true;
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || t.hasExpired(ms) || copyEnded_)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    return done();
}

void Hostile::watch() {
    const Sample now = sample(pid_);
    peak_.fds = qMax(peak_.fds, now.fds);
    peak_.rssKiB = qMax(peak_.rssKiB, now.rssKiB);
}

bool Hostile::startCopy() {
    if (!dir_.isValid())
        return false;
    // Another copy on these addresses would take our traffic for its own.
    for (quint16 port : linkPorts) {
        QTcpServer taken;
        if (!taken.listen(address(1), port)) {
            std::printf("FAIL: %s:%u is taken; choose other addresses with --net\n",
                        qPrintable(address(1).toString()), port);
            return false;
        }
    }
    QDir(dir_.path()).mkpath(u"tmp"_s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"HOME"_s, dir_.path());
    env.insert(u"XDG_DATA_HOME"_s, dir_.filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, dir_.filePath(u"config"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, dir_.path());
    env.insert(u"TMPDIR"_s, dir_.filePath(u"tmp"_s));
    copy_.setProcessEnvironment(env);
    copy_.setWorkingDirectory(dir_.path());
    copy_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy_.setStandardOutputFile(QProcess::nullDevice());
    connect(&copy_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        copyEnded_ = true;
        std::printf("the copy ended during the run: %s, code %d\n",
                    how == QProcess::CrashExit ? "crashed" : "exited", code);
        // Its folder keeps the core file, if the system writes one there.
        dir_.setAutoRemove(false);
        std::printf("its folder is kept: %s\n", qPrintable(dir_.path()));
    });
    copy_.start(o_.binary, {u"--bind"_s, address(1).toString()});
    if (!copy_.waitForStarted(10000))
        return false;
    pid_ = copy_.processId();
    // Up once both listeners that start with it answer.
    for (Link l : {Chat, File}) {
        const bool up = waitFor(
            [&] {
                QTcpSocket probe;
                probe.bind(address(2), 0);
                probe.connectToHost(address(1), linkPorts[l]);
                return probe.waitForConnected(200);
            },
            20000);
        if (!up)
            return false;
    }
    return true;
}

// The first reset opens an error box; every later reset and dial comes while it stands.
bool Hostile::resetAndRedialEachLink() {
    // A chat that ends takes the tennis link with it: the peer dials that again as well.
    const auto linksUp = [this] {
        keepHomeLinks();
        for (Link l : {Chat, Tennis, Control})
            if (!connected(home_[l]) || !farend::takenIn(pid_, *home_[l]))
                return false;
        return true;
    };
    for (Link l : {Chat, Tennis, Control}) {
        if (!waitFor(linksUp, 5000))
            return false;
        const QByteArray far = farend::inode(*home_[l]);
        reset(home_[l], l);
        // The copy lets go of its end once it has handled the reset.
        if (!waitFor([&] { return !farend::held(pid_, far); }, 5000))
            return false;
    }
    return waitFor(linksUp, 5000) && !copyEnded_;
}

// SIGTERM closes the copy as closing its window does, boxes and all.
bool Hostile::endedBySignal() {
    if (copy_.state() != QProcess::Running)
        return false;
    disconnect(&copy_, &QProcess::finished, this, nullptr);
    copy_.terminate();
    if (!copy_.waitForFinished(10000)) {
        copy_.kill();
        copy_.waitForFinished(5000);
        return false;
    }
    const bool clean = copy_.exitStatus() == QProcess::NormalExit && copy_.exitCode() == 0;
    if (!clean) {
        std::printf("the copy %s on SIGTERM, code %d\n",
                    copy_.exitStatus() == QProcess::CrashExit ? "crashed" : "failed",
                    copy_.exitCode());
        dir_.setAutoRemove(false);
        std::printf("its folder is kept: %s\n", qPrintable(dir_.path()));
    }
    return clean;
}

// The copy may still be busy with streams of the storm and turn the first tries away.
bool Hostile::emptyStreamAnswered() {
    QElapsedTimer t;
    t.start();
    while (!copyEnded_ && !t.hasExpired(30000)) {
        if (emptyStreamTry())
            return true;
        waitFor([] { return false; }, 250);
    }
    return false;
}

bool Hostile::emptyStreamTry() {
    QTcpSocket s;
    s.bind(address(2), 0);
    s.connectToHost(address(1), linkPorts[File]);
    if (!s.waitForConnected(5000))
        return false;
    s.write("0000         0");
    QByteArray reply;
    waitFor(
        [&] {
            reply += s.readAll();
            return reply.size() >= 16 || s.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    reply += s.readAll();
    s.disconnectFromHost();
    return reply == "OK              ";
}

// What the copy's channel does with `sent` from host `host` (2 the peer, 3 a foreign computer):
// whether it answers with its own hello, and whether it still holds the connection after
// `waitMs` (or, unless `untilClosed`, once its hello is in).
Hostile::ChannelAnswer Hostile::channelTry(int host, const QByteArray& sent, int waitMs,
                                           bool untilClosed) {
    QTcpSocket s;
    s.bind(address(host), 0);
    s.connectToHost(address(1), linkPorts[Channel]);
    if (!s.waitForConnected(5000))
        return {};
    s.write(sent);
    QByteArray got;
    waitFor(
        [&] {
            got += s.readAll();
            return (!untilClosed && got.contains('\n')) ||
                   s.state() != QAbstractSocket::ConnectedState;
        },
        waitMs);
    got += s.readAll();
    ChannelAnswer a;
    a.open = s.state() == QAbstractSocket::ConnectedState;
    a.hello = got.startsWith("TOLCHAT ") && got.contains('\n');
    s.abort();
    return a;
}

int Hostile::run() {
    if (!startCopy()) {
        std::printf("FAIL: no copy of ours listening at %s\n", qPrintable(address(1).toString()));
        return 1;
    }
    // The steady state that the run must come back to: the peer's three links up.
    keepHomeLinks();
    waitFor([&] { return connected(home_[Chat]); }, 5000);
    keepHomeLinks();
    waitFor([&] { return connected(home_[Tennis]) && connected(home_[Control]); }, 5000);
    // First, while no box of the copy stands yet: the box the first reset opens stands
    // through the rest of the run, and the end signal closes it.
    const bool redialled = resetAndRedialEachLink();
    waitFor([] { return false; }, 500); // let the copy finish what the connects started
    before_ = peak_ = sample(pid_);
    const double cpuBefore = cpuSeconds(pid_);

    QTimer actions, home, sampler;
    connect(&actions, &QTimer::timeout, this, [this] { tick(); });
    connect(&home, &QTimer::timeout, this, [this] { keepHomeLinks(); });
    connect(&sampler, &QTimer::timeout, this, [this] { watch(); });
    actions.start(2);
    home.start(500);
    sampler.start(100);
    QElapsedTimer clock;
    clock.start();
    waitFor([&] { return clock.hasExpired(qint64(o_.seconds) * 1000); }, o_.seconds * 1000 + 1000);
    actions.stop();
    home.stop();
    const double stormSeconds = double(clock.elapsed()) / 1000;
    const double cpuStorm = cpuSeconds(pid_) - cpuBefore;

    // Back to the steady state: every extra connection gone, the peer's links fresh.
    dropAll(false);
    home_ = {};
    waitFor([] { return false; }, 200);
    keepHomeLinks();
    waitFor([&] { return connected(home_[Chat]); }, 5000);
    keepHomeLinks();
    waitFor([&] { return connected(home_[Tennis]) && connected(home_[Control]); }, 5000);
    const bool running = !copyEnded_ && copy_.state() == QProcess::Running;
    const bool answered = running && emptyStreamAnswered();
    // The channel after the storm: a sound hello is answered; a foreign computer's and one
    // that never ends are not, and the trickled one is closed in time.
    const bool channelAnswers = running && channelTry(2, "TOLCHAT 1 digest\n", 5000, false).hello;
    const ChannelAnswer stranger = channelTry(3, "TOLCHAT 1 digest\n", 2000, true);
    const bool foreignRefused = running && !stranger.hello && !stranger.open;
    const bool slowClosed = running && !channelTry(2, "TOLCHAT 1 dig", ChannelHelloMs, true).open;
    const int fdBound = before_.fds + o_.fdSlack;
    const qint64 rssBound = before_.rssKiB + o_.rssSlackMiB * 1024;
    waitFor(
        [&] {
            watch();
            after_ = sample(pid_);
            return after_.fds <= fdBound && after_.rssKiB <= rssBound;
        },
        30000);
    sampler.stop();

    std::printf("hostile peer against %s, seed %u\n", qPrintable(o_.binary), seed_);
    std::printf("%-9s %-7s %9s %12s %12s %9s %9s %7s %7s\n", "link", "from", "messages",
                "bytes out", "bytes in", "connects", "closed", "resets", "halfcl");
    for (int l = 0; l < LinkCount; ++l)
        for (bool foreign : {false, true}) {
            const Counts& c = (foreign ? foreign_ : peer_)[l];
            std::printf("%-9s %-7s %9lld %12lld %12lld %9lld %9lld %7lld %7lld\n", linkNames[l],
                        foreign ? "foreign" : "peer", c.messages, c.bytesOut, c.bytesIn, c.connects,
                        c.closedByCopy, c.resets, c.halfCloses);
        }
    std::printf("storm %.1f s, copy's CPU %.1f s in it\n", stormSeconds, cpuStorm);
    std::printf("descriptors  before %d  peak %d  after %d  (bound %d)\n", before_.fds, peak_.fds,
                after_.fds, fdBound);
    std::printf("RSS MiB      before %.1f  peak %.1f  after %.1f  (bound %.1f)\n",
                double(before_.rssKiB) / 1024, double(peak_.rssKiB) / 1024,
                double(after_.rssKiB) / 1024, double(rssBound) / 1024);

    bool ok = true;
    auto check = [&](bool holds, const char* what) {
        std::printf("%s: %s\n", holds ? "ok  " : "FAIL", what);
        ok = ok && holds;
    };
    check(running, "the copy still runs");
    check(answered, "an empty file stream is answered with \"OK\"");
    check(after_.fds >= 0 && after_.fds <= fdBound, "descriptors back within their bound");
    check(after_.rssKiB >= 0 && after_.rssKiB <= rssBound, "RSS back within its bound");
    check(redialled, "each link reset and dialled again while a box stands");
    check(channelAnswers, "the channel answers a sound hello with its own");
    check(foreignRefused, "the channel turns a foreign computer away unanswered");
    check(slowClosed, "the channel closes a hello that never ends");

    dropAll(false);
    const QDir tmp(dir_.filePath(u"tmp"_s));
    const bool hadFolder = !tmp.entryList({u"tolchat-*"_s}, QDir::Dirs).isEmpty();
    check(endedBySignal(), "SIGTERM ends the copy with status 0");
    check(hadFolder && tmp.entryList({u"tolchat-*"_s}, QDir::Dirs).isEmpty(),
          "its received-files folder is gone");
    if (copy_.state() != QProcess::NotRunning) {
        copy_.kill();
        copy_.waitForFinished(5000);
    }
    return ok ? 0 : 1;
}

const char usage[] =
    "Usage: hostile [--binary PATH] [--seconds N] [--net N] [--seed N]\n"
    "               [--fd-slack N] [--rss-slack-mib N]\n"
    "  --binary PATH      the program to run (default: the one built beside this)\n"
    "  --seconds N        how long the storm lasts (default 120)\n"
    "  --net N            use 127.0.N.1 (copy), .2 (peer), .3 (foreign); default 250\n"
    "  --seed N           random seed (default: a fresh one)\n"
    "  --fd-slack N       descriptors allowed above the count before the storm (default 8)\n"
    "  --rss-slack-mib N  MiB of RSS allowed above the size before the storm (default 64)\n";

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A write to a socket the copy has reset must not end us.
    ::signal(SIGPIPE, SIG_IGN);
    Options o;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        bool numeric = true;
        if (a == u"--help"_s) {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == u"--binary"_s && hasValue) {
            o.binary = args[++i];
        } else if (a == u"--seconds"_s && hasValue) {
            o.seconds = args[++i].toInt(&numeric);
        } else if (a == u"--net"_s && hasValue) {
            o.net = args[++i].toInt(&numeric);
        } else if (a == u"--seed"_s && hasValue) {
            o.seed = args[++i].toUInt(&numeric);
        } else if (a == u"--fd-slack"_s && hasValue) {
            o.fdSlack = args[++i].toInt(&numeric);
        } else if (a == u"--rss-slack-mib"_s && hasValue) {
            o.rssSlackMiB = args[++i].toLongLong(&numeric);
        } else {
            std::fprintf(stderr, "hostile: bad argument '%s'\n%s", qPrintable(a), usage);
            return 2;
        }
        if (!numeric) {
            std::fprintf(stderr, "hostile: '%s' needs a number\n%s", qPrintable(a), usage);
            return 2;
        }
    }
    Hostile h(o);
    return h.run();
}
