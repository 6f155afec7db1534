// The stream server byte by byte, against raw sockets standing in for the sender.
#include "core/guard.h"
#include "files/streamheader.h"
#include "files/streamserver.h"
#include "net/connection.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray OkReply = "OK              "_ba;
const qint64 reserve = qint64(256) * 1024 * 1024;
const qint64 plenty = qint64(1) << 40;

struct Got {
    QString name;
    QByteArray data;
    qint64 pos = -1;
    QString path;
    int mode = 0;
};

// A server on this test's address that takes streams from the peer address only.
struct Fixture {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    std::unique_ptr<StreamServer> server = std::make_unique<StreamServer>(guard);
    QList<Got> got;
    QList<QHostAddress> asked;
    std::function<void(QFile&)> alsoInHandler;
    // What the disk is said to have free, whatever it really has.
    qint64 free = plenty;

    Fixture() {
        // Every case runs on both of the ways the data goes into the file.
        QFETCH_GLOBAL(bool, spliced);
        if (!spliced)
            server->linkCalls.splice = nullptr;
        server->receivedDir = dir.path();
        server->freeSpace = [this](const QString& folder) {
            return folder == server->receivedDir ? free : -1;
        };
        server->acceptFrom = [this](const QHostAddress& from) {
            asked.append(from);
            return net::sameHost(from, testAddress(2));
        };
        server->OnMSG = [this](StreamServer&, const QString& sFrom, QFile& strm) {
            Got g;
            g.name = sFrom;
            g.pos = strm.pos();
            g.path = strm.fileName();
            struct stat st {};
            if (::stat(QFile::encodeName(g.path).constData(), &st) == 0)
                g.mode = int(st.st_mode & 07777);
            g.data = strm.readAll();
            got.append(g);
            if (alsoInHandler)
                alsoInHandler(strm);
        };
        server->listen(testAddress(1));
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// A raw sender socket, connected from `from` to the server.
std::unique_ptr<QTcpSocket> dial(const QHostAddress& from = testAddress(2)) {
    auto s = std::make_unique<QTcpSocket>();
    s->bind(from, 0);
    s->connectToHost(testAddress(1), 7777);
    s->waitForConnected(5000);
    return s;
}

void send(QTcpSocket& s, const QByteArray& bytes) {
    s.write(bytes);
    while (s.bytesToWrite() > 0 && s.waitForBytesWritten(5000)) {
    }
}

// How many of this process's descriptors name a file in `folder`.
int openFilesIn(const QString& folder) {
    int n = 0;
    const QString prefix = QDir(folder).canonicalPath() + u'/';
    for (const QFileInfo& fd : QDir(u"/proc/self/fd"_s).entryInfoList(QDir::Files | QDir::System))
        n += fd.symLinkTarget().startsWith(prefix);
    return n;
}

QByteArray allByteValues() {
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

} // namespace

class TestStreamServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void receivesWholeStream_data();
    void receivesWholeStream();
    void readsHeaderHoweverCut_data();
    void readsHeaderHoweverCut();
    void refusesBadHeader_data();
    void refusesBadHeader();
    void dropsStreamCutShort_data();
    void dropsStreamCutShort();
    void closesWithoutReplyWhenItCannotStore_data();
    void closesWithoutReplyWhenItCannotStore();
    void fitsBesideStreamsUnderWay_data();
    void fitsBesideStreamsUnderWay();
    void takesStreamWhenFreeSpaceCannotBeTold();
    void tellsFreeSpaceOfTheFolder_data();
    void tellsFreeSpaceOfTheFolder();
    void closesForeignSenderUnread();
    void closesConnectionsPastTheLimit();
    void answeredStreamsTakeNoPlace();
    void closesSenderThatStaysAfterTheReply();
    void closesTrickle_data();
    void closesTrickle();
    void receivesTwoStreamsAtOnce();
    void closesIdleConnection_data();
    void closesIdleConnection();
    void handlerMayTakeTheFile();
    void handsOverOneStreamAtATime();
    void everyStreamWaitsForABusyHandler();
    void keepsNoMoreThanItMay();
};

void TestStreamServer::initTestCase_data() {
    QTest::addColumn<bool>("spliced");
    QTest::newRow("splice") << true;
    QTest::newRow("buffer") << false;
}

void TestStreamServer::receivesWholeStream_data() {
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("5-byte stream, one-letter name")
        << "0001a         5hello"_ba << u"a"_s << "hello"_ba;
    QTest::newRow("empty stream") << "0005x.txt         0"_ba << u"x.txt"_s << QByteArray();
    QTest::newRow("empty name") << "0000         3abc"_ba << QString() << "abc"_ba;
    QTest::newRow("Windows-1251 name, every byte value")
        << "0009\xce\xf2\xf7\xb8\xf2.txt       256"_ba + allByteValues() << u"Отчёт.txt"_s
        << allByteValues();
}

void TestStreamServer::receivesWholeStream() {
    QFETCH(QByteArray, wire);
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    Fixture f;
    auto s = dial();
    send(*s, wire);
    QTRY_COMPARE(f.got.size(), 1);
    QCOMPARE(s->readAll(), OkReply);
    const Got& g = f.got.first();
    QCOMPARE(g.name, name);
    QCOMPARE(g.data, data);
    QCOMPARE(g.pos, 0);
    QCOMPARE(QFileInfo(g.path).absolutePath(), QDir(f.dir.path()).absolutePath());
    QCOMPARE(g.mode, 0600);
    // Not taken by the handler: gone once it returned.
    QVERIFY(f.files().isEmpty());
    // The receiver leaves the closing to the sender.
    QCOMPARE(f.server->receptionCount(), 1);
    s->disconnectFromHost();
    QTRY_COMPARE(f.server->receptionCount(), 0);
    QCOMPARE(f.got.size(), 1);
}

// Cuts are offsets into the wire after which the sender waits until the server has read
// everything so far, so each piece reaches the server as a read of its own.
void TestStreamServer::readsHeaderHoweverCut_data() {
    QTest::addColumn<QList<int>>("cuts");
    const QByteArray wire = "0003abc         5hello"_ba;
    QTest::newRow("all at once, data behind the header") << QList<int>();
    for (int k = 1; k < wire.size(); ++k)
        QTest::addRow("cut after byte %d", k) << QList<int>{k};
    QList<int> every;
    for (int k = 1; k < wire.size(); ++k)
        every.append(k);
    QTest::newRow("one byte per read") << every;
}

void TestStreamServer::readsHeaderHoweverCut() {
    QFETCH(QList<int>, cuts);
    const QByteArray wire = "0003abc         5hello"_ba;
    Fixture f;
    auto s = dial();
    int at = 0;
    for (int cut : cuts) {
        send(*s, wire.sliced(at, cut - at));
        at = cut;
        QTRY_COMPARE(f.server->bytesReceived(), qint64(at));
        QVERIFY(f.got.isEmpty());
    }
    send(*s, wire.sliced(at));
    QTRY_COMPARE(f.got.size(), 1);
    QCOMPARE(f.got.first().name, u"abc"_s);
    QCOMPARE(f.got.first().data, "hello"_ba);
    QTRY_COMPARE(s->bytesAvailable(), OkReply.size());
    QCOMPARE(s->readAll(), OkReply);
}

void TestStreamServer::refusesBadHeader_data() {
    QTest::addColumn<QByteArray>("bad");
    QTest::newRow("name length not a number") << "abcd"_ba;
    QTest::newRow("name length negative") << "-001a         5hello"_ba;
    QTest::newRow("size not a number") << "0001a     5x1hello"_ba;
    QTest::newRow("size negative") << "0001a        -5hello"_ba;
    QTest::newRow("a sound stream behind a bad length") << "xxxx"_ba + "0001a         5hello"_ba;
}

// No reply, no event, nothing on disk; the connection is served no further, and the next
// connection is served normally.
void TestStreamServer::refusesBadHeader() {
    QFETCH(QByteArray, bad);
    Fixture f;
    auto badSender = dial();
    send(*badSender, bad);
    QTRY_COMPARE(f.server->bytesReceived(), qint64(bad.size()));
    QVERIFY(f.files().isEmpty());

    QStringList filesDuringHandler;
    f.alsoInHandler = [&](QFile&) { filesDuringHandler = f.files(); };
    auto good = dial();
    send(*good, "0004good         2ok"_ba);
    QTRY_COMPARE(f.got.size(), 1);
    QCOMPARE(f.got.first().name, u"good"_s);
    QCOMPARE(filesDuringHandler.size(), 1);
    QTRY_COMPARE(good->bytesAvailable(), OkReply.size());

    QCOMPARE(badSender->bytesAvailable(), 0);
    QCOMPARE(badSender->state(), QAbstractSocket::ConnectedState);
    badSender->disconnectFromHost();
    good->disconnectFromHost();
    QTRY_COMPARE(f.server->receptionCount(), 0);
    QCOMPARE(f.got.size(), 1);
    QVERIFY(f.files().isEmpty());
}

void TestStreamServer::dropsStreamCutShort_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("how");
    const QByteArray halfData = "0001a        10hello"_ba;
    QTest::newRow("sender closes within the data") << halfData << u"close"_s;
    QTest::newRow("sender resets within the data") << halfData << u"reset"_s;
    QTest::newRow("sender closes within the header") << "0001a    "_ba << u"close"_s;
    QTest::newRow("server goes within the data") << halfData << u"server"_s;
}

void TestStreamServer::dropsStreamCutShort() {
    QFETCH(QByteArray, sent);
    QFETCH(QString, how);
    Fixture f;
    auto s = dial();
    send(*s, sent);
    QTRY_COMPARE(f.server->bytesReceived(), qint64(sent.size()));
    const bool inData = sent.size() > 15;
    QCOMPARE(f.files().size(), inData ? 1 : 0); // the partial file exists...
    if (how == u"close"_s)
        s->disconnectFromHost();
    else if (how == u"reset"_s)
        s->abort();
    else
        f.server.reset();
    if (f.server)
        QTRY_COMPARE(f.server->receptionCount(), 0);
    QVERIFY(f.files().isEmpty()); // ...and is gone with the connection
    QVERIFY(f.got.isEmpty());
    QCOMPARE(s->bytesAvailable(), 0);
}

void TestStreamServer::closesWithoutReplyWhenItCannotStore_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("fileSizeLimit");
    QTest::addColumn<bool>("handler");
    QTest::addColumn<qint64>("free");
    QTest::newRow("folder missing") << u"missing"_s << 0 << true << plenty;
    QTest::newRow("folder is a file") << u"plain/sub"_s << 0 << true << plenty;
    QTest::newRow("folder read-only") << u"readonly"_s << 0 << true << plenty;
    QTest::newRow("file cannot grow, as on a full disk") << QString() << 4096 << true << plenty;
    QTest::newRow("nobody to take the stream") << QString() << 0 << false << plenty;
    QTest::newRow("declared size past the free space less the reserve")
        << QString() << 0 << true << reserve + 9999;
    QTest::newRow("free space cannot be told, and the file cannot grow")
        << QString() << 4096 << true << qint64(-1);
}

// Whatever keeps the data from the disk or from a taker, the sender hears no "OK", the
// connection is reset rather than closed (a clean close reads as success to some senders),
// and no file is left.
void TestStreamServer::closesWithoutReplyWhenItCannotStore() {
    QFETCH(QString, folder);
    QFETCH(int, fileSizeLimit);
    QFETCH(bool, handler);
    QFETCH(qint64, free);
    Fixture f;
    f.free = free;
    if (!handler)
        f.server->OnMSG = nullptr;
    if (folder == u"readonly"_s) {
        QDir(f.dir.path()).mkdir(folder);
        f.server->openSpoolFile = [](QFile&) {
            errno = EACCES; // as a folder without write rights refuses
            return false;
        };
    }
    QFile plain(f.dir.filePath(u"plain"_s));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    if (!folder.isEmpty())
        f.server->receivedDir = f.dir.filePath(folder);

    // Writes past the limit fail with EFBIG, as they would with ENOSPC.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &old); });
    if (fileSizeLimit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        limited.rlim_cur = rlim_t(fileSizeLimit);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }

    // A plain socket, to tell a reset from a clean close.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    auto address = [](const QHostAddress& a, quint16 port) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(a.toIPv4Address());
        return in;
    };
    const sockaddr_in from = address(testAddress(2), 0), to = address(testAddress(1), 7777);
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const QByteArray wire = "0001a     10000"_ba + QByteArray(10000, 'd');
    QCOMPARE(::send(fd, wire.constData(), size_t(wire.size()), 0), ssize_t(wire.size()));
    QByteArray got;
    int endedWith = 0;
    QVERIFY(QTest::qWaitFor([&] {
        char buf[64];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            endedWith = n == 0 ? -1 : errno;
            return true;
        }
        return false;
    }));
    QCOMPARE(got, QByteArray());
    QCOMPARE(endedWith, ECONNRESET);
    QTRY_COMPARE(f.server->receptionCount(), 0);
    QVERIFY(f.got.isEmpty());
    QCOMPARE(f.files(), QStringList{u"plain"_s});
}

void TestStreamServer::fitsBesideStreamsUnderWay_data() {
    QTest::addColumn<qint64>("freeBeyondReserve");
    QTest::addColumn<QByteArray>("underWay");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<bool>("fits");
    const QByteArray five = "0001b         5hello"_ba;
    QTest::newRow("fits exactly") << qint64(5) << QByteArray() << five << true;
    QTest::newRow("one byte too many") << qint64(4) << QByteArray() << five << false;
    // The stream under way has 90 of its 100 bytes still to come.
    const QByteArray underWay = "0001a       100"_ba + QByteArray(10, 'a');
    QTest::newRow("fits beside what a stream under way still claims")
        << qint64(100) << underWay << "0001b        10"_ba + QByteArray(10, 'b') << true;
    QTest::newRow("one byte too many beside a stream under way")
        << qint64(100) << underWay << "0001b        11"_ba + QByteArray(11, 'b') << false;
}

// A stream is taken only when all of it fits on the disk beside the reserve and beside the
// rest of the streams under way; one that does not is closed with nothing stored.
void TestStreamServer::fitsBesideStreamsUnderWay() {
    QFETCH(qint64, freeBeyondReserve);
    QFETCH(QByteArray, underWay);
    QFETCH(QByteArray, wire);
    QFETCH(bool, fits);
    Fixture f;
    f.free = reserve + freeBeyondReserve;
    std::unique_ptr<QTcpSocket> first;
    if (!underWay.isEmpty()) {
        first = dial();
        send(*first, underWay);
        QTRY_COMPARE(f.server->bytesReceived(), qint64(underWay.size()));
    }
    const int filesBefore = int(f.files().size());
    auto s = dial();
    QSignalSpy closed(s.get(), &QTcpSocket::disconnected);
    send(*s, wire);
    if (fits) {
        QTRY_COMPARE(f.got.size(), 1);
        QCOMPARE(f.got.first().name, u"b"_s);
        QTRY_COMPARE(s->bytesAvailable(), OkReply.size());
        QCOMPARE(s->readAll(), OkReply);
    } else {
        if (s->state() != QAbstractSocket::UnconnectedState)
            QVERIFY(closed.wait());
        QCOMPARE(s->readAll(), QByteArray());
        QVERIFY(f.got.isEmpty());
        QCOMPARE(f.files().size(), filesBefore);
    }
}

// Where the free space cannot be had (a root that is no mount point), streams are still
// received; a full disk then shows as a failed write.
void TestStreamServer::takesStreamWhenFreeSpaceCannotBeTold() {
    Fixture f;
    f.free = -1;
    auto s = dial();
    send(*s, "0001a         5hello"_ba);
    QTRY_COMPARE(f.got.size(), 1);
    QCOMPARE(f.got.first().data, "hello"_ba);
    QTRY_COMPARE(s->bytesAvailable(), OkReply.size());
    QCOMPARE(s->readAll(), OkReply);
}

void TestStreamServer::tellsFreeSpaceOfTheFolder_data() {
    QTest::addColumn<QString>("folder"); // under a temporary folder
    QTest::addColumn<bool>("known");
    QTest::newRow("the folder itself") << QString() << true;
    QTest::newRow("a folder below it") << u"sub"_s << true;
    QTest::newRow("no such folder") << u"missing"_s << false;
}

void TestStreamServer::tellsFreeSpaceOfTheFolder() {
    QFETCH(QString, folder);
    QFETCH(bool, known);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
    const qint64 free =
        StreamServer::defaultFreeSpace(folder.isEmpty() ? dir.path() : dir.filePath(folder));
    QCOMPARE(free >= 0, known);
    if (!known)
        QCOMPARE(free, qint64(-1));
}

void TestStreamServer::closesForeignSenderUnread() {
    Fixture f;
    auto s = dial(testAddress(1)); // from this copy's own address, not the peer's
    QSignalSpy closed(s.get(), &QTcpSocket::disconnected);
    s->write("0001a         5hello"_ba);
    if (s->state() != QAbstractSocket::UnconnectedState)
        QVERIFY(closed.wait());
    QCOMPARE(f.asked.size(), 1);
    QVERIFY(net::sameHost(f.asked.first(), testAddress(1)));
    QCOMPARE(f.server->bytesReceived(), 0);
    QCOMPARE(f.server->receptionCount(), 0);
    QVERIFY(f.files().isEmpty());
    QVERIFY(f.got.isEmpty());
    QCOMPARE(s->readAll(), QByteArray());
}

void TestStreamServer::receivesTwoStreamsAtOnce() {
    Fixture f;
    auto a = dial();
    auto b = dial();
    const QByteArray dataA(300000, 'A'), dataB(200000, 'B');
    send(*a, "0001a    300000"_ba + dataA.first(1000));
    send(*b, "0001b    200000"_ba + dataB.first(5));
    QTRY_COMPARE(f.files().size(), 2);
    send(*a, dataA.sliced(1000, 100000));
    send(*b, dataB.sliced(5));
    // b is handed over while a is still arriving.
    QTRY_COMPARE(f.got.size(), 1);
    QCOMPARE(f.got[0].name, u"b"_s);
    QCOMPARE(f.got[0].data, dataB);
    QTRY_COMPARE(b->bytesAvailable(), OkReply.size());
    QCOMPARE(a->bytesAvailable(), 0);
    send(*a, dataA.sliced(101000));
    QTRY_COMPARE(f.got.size(), 2);
    QCOMPARE(f.got[1].name, u"a"_s);
    QCOMPARE(f.got[1].data, dataA);
    QTRY_COMPARE(a->bytesAvailable(), OkReply.size());
}

void TestStreamServer::closesIdleConnection_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("events");
    QTest::newRow("silent within the header") << "0001a  "_ba << 0;
    QTest::newRow("silent within the data") << "0001a        10hel"_ba << 0;
    QTest::newRow("after a bad header") << "zzzz"_ba << 0;
    QTest::newRow("never closes after the reply") << "0001a         2hi"_ba << 1;
}

void TestStreamServer::closesIdleConnection() {
    QFETCH(QByteArray, sent);
    QFETCH(int, events);
    Fixture f;
    f.server->idleTimeoutMs = 200;
    auto s = dial();
    QSignalSpy closed(s.get(), &QTcpSocket::disconnected);
    send(*s, sent);
    QVERIFY(closed.wait());
    QTRY_COMPARE(f.server->receptionCount(), 0);
    QCOMPARE(f.got.size(), events);
    QVERIFY(f.files().isEmpty());
}

// Past the limit a connection is closed unread; once one ends, the next is served again.
void TestStreamServer::closesConnectionsPastTheLimit() {
    Fixture f;
    const int limit = f.server->maxReceptions;
    std::vector<std::unique_ptr<QTcpSocket>> served;
    for (int i = 0; i < limit; ++i) {
        served.push_back(dial());
        send(*served.back(), "0001"_ba);
        QTRY_COMPARE(f.server->bytesReceived(), qint64(4 * (i + 1)));
    }
    auto extra = dial();
    QSignalSpy closed(extra.get(), &QTcpSocket::disconnected);
    extra->write("0001x         1X"_ba);
    if (extra->state() != QAbstractSocket::UnconnectedState)
        QVERIFY(closed.wait());
    QCOMPARE(extra->readAll(), QByteArray());
    QCOMPARE(f.server->bytesReceived(), qint64(4 * limit));
    QVERIFY(f.got.isEmpty());

    served.front()->disconnectFromHost();
    QTRY_COMPARE(f.server->receptionCount(), limit - 1);
    auto next = dial();
    send(*next, "0001n         1N"_ba);
    QTRY_COMPARE(f.got.size(), 1);
    QCOMPARE(f.got.first().name, u"n"_s);
    QTRY_COMPARE(next->bytesAvailable(), OkReply.size());
    QCOMPARE(next->readAll(), OkReply);
}

// A sender that keeps its connection open after the reply holds none of the places: twelve in
// a row are all answered. Of the answered ones still open, the oldest go beyond the limit.
void TestStreamServer::answeredStreamsTakeNoPlace() {
    Fixture f;
    f.server->closeAfterReplyMs = 3600 * 1000;
    const int limit = f.server->maxReceptions;
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    for (int i = 0; i < 12; ++i) {
        senders.push_back(dial());
        QTcpSocket& s = *senders.back();
        send(s, "0001x         1X"_ba);
        QTRY_COMPARE(s.bytesAvailable(), OkReply.size());
        QCOMPARE(s.readAll(), OkReply);
    }
    QTRY_COMPARE(f.got.size(), 12);
    QTRY_COMPARE(f.server->receptionCount(), limit);
    for (int i = 0; i < 12; ++i) {
        const bool closed = i < 12 - limit;
        QTRY_COMPARE(senders[size_t(i)]->state() == QAbstractSocket::ConnectedState, !closed);
    }
}

// A normal sender closes once it has the reply; one that does not is closed from here.
void TestStreamServer::closesSenderThatStaysAfterTheReply() {
    Fixture f;
    f.server->closeAfterReplyMs = 100;
    auto s = dial();
    QSignalSpy closed(s.get(), &QTcpSocket::disconnected);
    send(*s, "0001x         1X"_ba);
    QVERIFY(closed.wait());
    QCOMPARE(s->readAll(), OkReply);
    QTRY_COMPARE(f.server->receptionCount(), 0);
    QCOMPARE(f.got.size(), 1);
}

void TestStreamServer::closesTrickle_data() {
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("inData");
    // Room for far more single bytes than the deadline lets through.
    QTest::newRow("header trickles in") << "9999"_ba << false;
    QTest::newRow("data trickles in") << "0001a2000000000"_ba + QByteArray(10, 'd') << true;
}

// Bytes that keep coming, one at a time, keep the connection from idling but not from its
// deadlines: the header must be whole in time, and the data must keep a pace.
void TestStreamServer::closesTrickle() {
    QFETCH(QByteArray, start);
    QFETCH(bool, inData);
    Fixture f;
    // Short deadlines; the idle time-out stays far away while a byte comes every 20 ms.
    if (inData)
        f.server->stallWindowMs = 300;
    else
        f.server->headerTimeoutMs = 300;
    auto s = dial();
    send(*s, start);
    QTRY_COMPARE(f.server->bytesReceived(), qint64(start.size()));
    QCOMPARE(f.files().size(), inData ? 1 : 0);
    QTimer pace;
    connect(&pace, &QTimer::timeout, s.get(), [&s] { s->write("x"_ba); });
    pace.start(20);
    QTRY_COMPARE(f.server->receptionCount(), 0);
    pace.stop();
    QVERIFY(f.server->bytesReceived() > start.size()); // it did trickle
    QCOMPARE(s->readAll(), QByteArray());
    QVERIFY(f.got.isEmpty());
    QVERIFY(f.files().isEmpty());
}

void TestStreamServer::handlerMayTakeTheFile() {
    Fixture f;
    const QString kept = f.dir.filePath(u"kept"_s);
    f.alsoInHandler = [&](QFile& strm) { QVERIFY(strm.rename(kept)); };
    auto s = dial();
    send(*s, "0001a         5hello"_ba);
    QTRY_COMPARE(f.got.size(), 1);
    QCOMPARE(f.files(), QStringList{u"kept"_s});
    QFile k(kept);
    QVERIFY(k.open(QIODevice::ReadOnly));
    QCOMPARE(k.readAll(), "hello"_ba);
}

// A handler that keeps the loop turning is not entered again; the next stream waits for it.
void TestStreamServer::handsOverOneStreamAtATime() {
    Fixture f;
    std::unique_ptr<QTcpSocket> second;
    int depth = 0, deepest = 0;
    f.alsoInHandler = [&](QFile&) {
        deepest = qMax(deepest, ++depth);
        if (!second) {
            second = dial();
            second->write("0001b         1B"_ba);
            QTRY_COMPARE(second->bytesAvailable(), OkReply.size()); // turns the loop
        }
        --depth;
    };
    auto first = dial();
    send(*first, "0001a         1A"_ba);
    QTRY_COMPARE(f.got.size(), 2);
    QCOMPARE(deepest, 1);
    QCOMPARE(f.got[0].name, u"a"_s);
    QCOMPARE(f.got[1].name, u"b"_s);
    QCOMPARE(f.got[1].data, "B"_ba);
}

// A handler held up for long does not make finished streams pile up: each sender hears
// "OK", and the newest stream alone waits; the ones it replaced leave no file behind.
void TestStreamServer::everyStreamWaitsForABusyHandler() {
    Fixture f;
    std::vector<std::unique_ptr<QTcpSocket>> meanwhile;
    QStringList filesInHandler;
    int openInHandler = -1;
    f.alsoInHandler = [&](QFile&) {
        if (!meanwhile.empty())
            return;
        for (const QByteArray& wire : {"0001b         1B"_ba, "0001c         1C"_ba}) {
            meanwhile.push_back(dial());
            send(*meanwhile.back(), wire);
            QTRY_COMPARE(meanwhile.back()->bytesAvailable(), OkReply.size());
        }
        filesInHandler = f.files();
        openInHandler = openFilesIn(f.dir.path());
    };
    auto first = dial();
    send(*first, "0001a         1A"_ba);
    QTRY_COMPARE(f.got.size(), 3);
    QCOMPARE(f.got[0].name, u"a"_s);
    QCOMPARE(f.got[1].name, u"b"_s);
    QCOMPARE(f.got[1].data, "B"_ba);
    QCOMPARE(f.got[2].name, u"c"_s);
    QCOMPARE(f.got[2].data, "C"_ba);
    // The one in the handler and both that came meanwhile: none is dropped.
    QCOMPARE(filesInHandler.size(), 3);
    // Only the one in the handler is open: the waiting ones hold no descriptor.
    QCOMPARE(openInHandler, 1);
    QVERIFY(f.files().isEmpty());
}

// Past what the owner may keep, a stream stored whole gets no "OK", as one the disk cannot
// take, and leaves no file; those already answered all wait.
void TestStreamServer::keepsNoMoreThanItMay() {
    Fixture f;
    QList<qsizetype> asked;
    f.server->mayKeep = [&](qsizetype waiting) {
        asked.append(waiting);
        return waiting < 1;
    };
    std::unique_ptr<QTcpSocket> second, third;
    f.alsoInHandler = [&](QFile&) {
        if (second)
            return;
        second = dial();
        send(*second, "0001b         1B"_ba);
        QTRY_COMPARE(second->bytesAvailable(), OkReply.size());
        third = dial();
        send(*third, "0001c         1C"_ba);
        QTRY_COMPARE(third->state(), QAbstractSocket::UnconnectedState);
    };
    auto first = dial();
    send(*first, "0001a         1A"_ba);
    QTRY_COMPARE(f.got.size(), 2);
    QCOMPARE(f.got[1].name, u"b"_s);
    QCOMPARE(third->bytesAvailable(), 0);
    QCOMPARE(asked, (QList<qsizetype>{0, 0, 1}));
    QTRY_VERIFY(f.files().isEmpty());
}

QTEST_MAIN(TestStreamServer)
#include "tst_streamserver.moc"
