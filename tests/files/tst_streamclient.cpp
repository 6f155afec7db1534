// The stream client byte by byte, against a raw listening socket standing in for the receiver.
#include "core/error.h"
#include "core/guard.h"
#include "files/streamclient.h"
#include "net/connection.h"
#include "posterror.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The whole 16-character reply. RawReceiver sends it unless told otherwise, and a successful send
// must hand it back unchanged.
const QByteArray OkReply = "OK              "_ba;

// Accepts on the peer address and keeps what each connection brought. Once a connection has
// brought `replyAfter` bytes, it gets `answer` and, with `closeAfterAnswer`, is closed.
struct RawReceiver : QObject {
    QTcpServer server;
    // This list and the three below run in step: item i of each belongs to the i-th accepted
    // connection.
    QList<QTcpSocket*> connections;
    QList<QByteArray> got;
    QList<bool> closed;
    // Noted on accepting, because a socket that is no longer connected has no peer address to
    // give.
    QList<QHostAddress> from;
    // Below zero the receiver never answers. Otherwise it is the exact length of the expected
    // stream, header included.
    qint64 replyAfter = -1;
    QByteArray answer = OkReply;
    bool closeAfterAnswer = false;
    bool reading = true;

    explicit RawReceiver(const QHostAddress& at = testAddress(2)) {
        // Port 0 lets the system pick a free one, so tests cannot collide on a number; port()
        // tells the sender which it was.
        server.listen(at, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                const int i = int(connections.size());
                connections.append(s);
                got.append(QByteArray());
                closed.append(false);
                from.append(s->peerAddress());
                if (!reading)
                    s->setReadBufferSize(65536);
                connect(s, &QTcpSocket::readyRead, this, [this, s, i] { take(s, i); });
                // Bytes may still lie unread when the connection ends. They are taken first, so
                // once `closed` is true `got` is final.
                connect(s, &QTcpSocket::disconnected, this, [this, s, i] {
                    take(s, i);
                    closed[i] = true;
                });
            }
        });
    }
    void take(QTcpSocket* s, int i) {
        if (!reading)
            return;
        got[i] += s->readAll();
        // Equality, not "at least": a stream longer than expected that arrives in one read passes
        // the mark and gets no answer, so the send cannot succeed by mistake.
        if (replyAfter >= 0 && got[i].size() == replyAfter) {
            s->write(answer);
            s->flush();
            if (closeAfterAnswer)
                s->disconnectFromHost();
        }
    }
    quint16 port() const { return server.serverPort(); }
};

// A client ready to send to `raw`. The members are built in this order because the guard refers to
// the dialogs and the client to the guard; they go in reverse. The receiver must already be
// listening, since its port is copied here.
struct Fixture {
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    StreamClient client{guard};
    explicit Fixture(const RawReceiver& raw) {
        client.Host = testAddress(2).toString();
        client.Port = raw.port();
        // A sender address different from the receiver's, so a test can check which address the
        // connection came from.
        client.bindAddress = testAddress(1);
    }
};

// A sparse file of `size` bytes: no data on disk, zeros to read.
std::unique_ptr<QFile> sparseFile(const QTemporaryDir& dir, qint64 size) {
    // Resizing a truncated file lengthens it without writing, which lets a test have nearly 10 GB
    // to send at little cost in disk. Null means the file could not be made, so callers check
    // before use.
    auto f = std::make_unique<QFile>(dir.filePath(u"sparse"_s));
    if (!f->open(QIODevice::ReadWrite | QIODevice::Truncate) || !f->resize(size))
        return nullptr;
    f->seek(0);
    return f;
}

// Records the size of every read the client asks for.
struct RecordingBuffer : QBuffer {
    QList<qint64> asked;
    qint64 readData(char* data, qint64 maxSize) override {
        // Noted before the read, so it is the size asked for, not the size delivered.
        asked.append(maxSize);
        return QBuffer::readData(data, maxSize);
    }
};

} // namespace

// Most cases go through postError, which gives an empty text for a send that succeeded and the
// error text otherwise. Those that need to act between the start and the end call post themselves
// and catch the Outcome.
class TestStreamClient : public QObject {
    Q_OBJECT
private slots:
    void sendsExactBytes_data();
    void sendsExactBytes();
    void sendsInPiecesAndCountsThem();
    void failsWithoutTheReply_data();
    void failsWithoutTheReply();
    void refusesBeforeConnecting_data();
    void refusesBeforeConnecting();
    void abortWhileWritingData();
    void abortWhileAwaitingReply();
    void abortWhileConnecting_data();
    void abortWhileConnecting();
    void destroyedWhileSending_data();
    void destroyedWhileSending();
    void failsWhenNobodyListens();
    void refusesSecondSendMeanwhile();
    void largeStreamHeaderAndCounters_data();
    void largeStreamHeaderAndCounters();
};

void TestStreamClient::sendsExactBytes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    // 4 + 1 + 10 + 5 = 20 bytes; other tests use this same stream and so have 20 as their
    // `replyAfter`.
    QTest::newRow("5-byte stream, one-letter name") << u"a"_s << "hello"_ba
                                                    << "0001a         5hello"_ba;
    QTest::newRow("empty stream") << u"x.txt"_s << QByteArray() << "0005x.txt         0"_ba;
    // A missing name is allowed: the length is 0000 and the size follows at once.
    QTest::newRow("empty name") << QString() << "abc"_ba
                                << "0000         3abc"_ba;
    // Nine letters are nine bytes in Windows-1251. Of the last two characters the first is the
    // size and the second is the data.
    QTest::newRow("Windows-1251 name") << u"Отчёт.txt"_s << "1"_ba
                                       << "0009\xce\xf2\xf7\xb8\xf2.txt         11"_ba;
}

void TestStreamClient::sendsExactBytes() {
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    RawReceiver raw;
    // The reply comes at exactly this length, so success already shows that the right number of
    // bytes went.
    raw.replyAfter = wire.size();
    Fixture f(raw);
    f.client.FromName = name;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    stream.seek(stream.size()); // the client starts from the first byte wherever it stands
    QString reply;
    QCOMPARE(postError(f.client, stream, &reply), QString());
    QCOMPARE(reply, QString::fromLatin1(OkReply));
    QCOMPARE(raw.got.size(), 1);
    QCOMPARE(raw.got.first(), wire);
    // The connection must come from the client's bindAddress, not from one the system chose.
    QVERIFY(net::sameHost(raw.from.first(), testAddress(1)));
    // The counters cover the data alone: 5 for "hello", though 20 bytes went out.
    QCOMPARE(f.client.SentSize(), data.size());
    QCOMPARE(f.client.TotalSize(), data.size());
    QVERIFY(!f.client.isBusy());
    QTRY_VERIFY(raw.closed.first()); // the sender closes after the reply
}

void TestStreamClient::sendsInPiecesAndCountsThem() {
    RawReceiver raw;
    QByteArray data(1000000, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes, so two pieces of 65536 would look alike and a swap
    // would pass unseen. The slow i / 251 term makes them differ.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    // The header for a one-letter name is 4 + 1 + 10 = 15 bytes.
    raw.replyAfter = 15 + data.size();
    Fixture f(raw);
    f.client.FromName = u"p"_s;
    RecordingBuffer stream;
    stream.setData(data);
    stream.open(QIODevice::ReadOnly);
    QList<qint64> seen;
    // Read from inside the signal, as a progress display would read it.
    connect(&f.client, &StreamClient::packetSent, this, [&] { seen.append(f.client.SentSize()); });
    QCOMPARE(postError(f.client, stream), QString());
    QCOMPARE(raw.got.first(), "0001p   1000000"_ba + data);
    // The source must never be asked for more than 64 KiB at once, however long it is; a million
    // bytes therefore take at least 16 reads.
    for (qint64 n : stream.asked)
        QVERIFY2(n <= 65536, qPrintable(QString::number(n)));
    QVERIFY(!seen.isEmpty());
    // The count may stand still between two signals but must not go back.
    for (qsizetype i = 1; i < seen.size(); ++i)
        QVERIFY(seen[i] >= seen[i - 1]);
    QCOMPARE(f.client.SentSize(), data.size());
}

void TestStreamClient::failsWithoutTheReply_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close");
    // With nothing to write, the receiver just closes after the last byte.
    QTest::newRow("closes without a reply") << QByteArray() << true;
    // Eight of the 16 characters: beginning with OK is not enough if the rest never comes.
    QTest::newRow("closes after half a reply") << "OK      "_ba << true;
    // The reply has its full length and the connection stays open, so the client has to judge the
    // text itself.
    QTest::newRow("answers something else") << "NO              "_ba << false;
}

// A receiver that did not say it stored the stream is a failed send.
void TestStreamClient::failsWithoutTheReply() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, close);
    RawReceiver raw;
    raw.replyAfter = 20;
    raw.answer = answer;
    raw.closeAfterAnswer = close;
    Fixture f(raw);
    f.client.FromName = u"a"_s;
    QByteArray data = "hello"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    const QString error = postError(f.client, stream);
    QVERIFY(!error.isEmpty());
    // The user must be able to tell a failed send from one stopped on purpose.
    QVERIFY(error != StreamClient::abortedText());
    // The stream did arrive complete, which shows that the missing OK alone makes the send fail.
    QCOMPARE(raw.got.first(), "0001a         5hello"_ba);
    QVERIFY(!f.client.isBusy());
}

void TestStreamClient::refusesBeforeConnecting_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<QString>("says");
    // The size field has 10 characters, so 9999999999 is the most it can hold; this is one more
    // and needs 11.
    QTest::newRow("over 9999999999 bytes") << qint64(10000000000) << 1 << u"9999999999 байт"_s;
    // The name length has 4 digits, so 10000 bytes cannot be written in it.
    QTest::newRow("name over 9999 bytes") << qint64(1) << 10000 << u"9999 байт"_s;
}

// Refused with a message for the user, and no connection is even made: the next send is the
// receiver's first connection.
void TestStreamClient::refusesBeforeConnecting() {
    QFETCH(qint64, size);
    QFETCH(int, nameLength);
    QFETCH(QString, says);
    QTemporaryDir dir;
    auto big = sparseFile(dir, size);
    QVERIFY(big);
    RawReceiver raw;
    // The length of the follow-up stream below: a header for a one-letter name and no data.
    raw.replyAfter = 15;
    Fixture f(raw);
    f.client.FromName = QString(nameLength, u'n');
    const QString error = postError(f.client, *big);
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY(!f.client.isBusy());

    // The same client is used again, which also shows that a refusal leaves it able to send.
    f.client.FromName = u"a"_s;
    QByteArray none;
    QBuffer empty(&none);
    empty.open(QIODevice::ReadOnly);
    QCOMPARE(postError(f.client, empty), QString());
    // Had the refused send connected, this would be 2.
    QCOMPARE(raw.connections.size(), 1);
    QCOMPARE(raw.got.first(), "0001a         0"_ba);
}

void TestStreamClient::abortWhileWritingData() {
    QTemporaryDir dir;
    // Far more than goes out before the first packetSent, so the abort is sure to fall in the
    // middle of the data.
    auto source = sparseFile(dir, 64 * 1024 * 1024);
    QVERIFY(source);
    RawReceiver raw;
    Fixture f(raw);
    f.client.FromName = u"big"_s;
    // Abort is called from a handler running inside the send, so the client has to cope with being
    // stopped in the middle of its own step.
    connect(&f.client, &StreamClient::packetSent, this, [&] { f.client.Abort(); });
    QCOMPARE(postError(f.client, *source), StreamClient::abortedText());
    // The counters keep their values after an abort and show how far the send got.
    QVERIFY(f.client.SentSize() > 0);
    QVERIFY(f.client.SentSize() < f.client.TotalSize());
    QCOMPARE(f.client.TotalSize(), 64 * 1024 * 1024);
    QTRY_VERIFY(raw.closed.first()); // dropped at once
    QVERIFY(raw.got.first().size() < 15 + 64 * 1024 * 1024);
    QVERIFY(!f.client.isBusy());
}

void TestStreamClient::abortWhileAwaitingReply() {
    RawReceiver raw; // stores everything, never answers
    Fixture f(raw);
    f.client.FromName = u"a"_s;
    QByteArray data = "hello"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    // messageSent comes when the data has gone and the reply is still due; SentSize is already the
    // full 5 by then.
    connect(&f.client, &StreamClient::messageSent, this, [&] { f.client.Abort(); });
    QCOMPARE(postError(f.client, stream), StreamClient::abortedText());
    QCOMPARE(f.client.SentSize(), 5);
    QTRY_VERIFY(raw.closed.first());
    QCOMPARE(raw.got.first(), "0001a         5hello"_ba);
}

void TestStreamClient::abortWhileConnecting_data() {
    QTest::addColumn<bool>("byName");
    QTest::newRow("dotted address, connecting") << false;
    QTest::newRow("host name, being looked up") << true;
}

// Stop before the connection is made cancels the send: no byte reaches the receiver. The
// follow-up send proves it, since anything the first one wrote would have arrived earlier.
void TestStreamClient::abortWhileConnecting() {
    QFETCH(bool, byName);
    // The receiver has to listen where the name "localhost" leads, so this row uses the loopback
    // address in place of the test address.
    RawReceiver raw(byName ? QHostAddress(QHostAddress::LocalHost) : testAddress(2));
    raw.replyAfter = 20;
    Fixture f(raw);
    if (byName) {
        f.client.Host = u"localhost"_s;
        f.client.bindAddress = QHostAddress();
    }
    f.client.FromName = u"a"_s;
    QByteArray data = "hello"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    std::optional<StreamClient::Outcome> outcome;
    // post returns without waiting for the connection, so the Abort on the next line comes before
    // the event loop has had a turn.
    f.client.post(stream, [&](const StreamClient::Outcome& o) { outcome = o; });
    f.client.Abort();
    QVERIFY(f.client.isBusy()); // the end is told from the event loop, not inside Abort
    QTRY_VERIFY(outcome.has_value());
    QVERIFY(!outcome->ok);
    QCOMPARE(outcome->error, StreamClient::abortedText());
    QCOMPARE(f.client.TotalSize(), 0); // the data phase never began

    QCOMPARE(postError(f.client, stream), QString());
    // The aborted attempt may or may not have been accepted as a connection, so the follow-up is
    // looked for at the end of the list and whatever came before it must be empty.
    QCOMPARE(raw.got.last(), "0001a         5hello"_ba);
    for (qsizetype i = 0; i + 1 < raw.got.size(); ++i)
        QCOMPARE(raw.got[i], QByteArray());
}

void TestStreamClient::destroyedWhileSending_data() {
    QTest::addColumn<bool>("inDataPhase");
    QTest::newRow("while writing data") << true;
    QTest::newRow("once the data has gone, before the reply") << false;
}

// The window holding the client may go from a handler that runs inside the send: the send
// ends as aborted, the connection is dropped, and nothing touches the client afterwards.
void TestStreamClient::destroyedWhileSending() {
    QFETCH(bool, inDataPhase);
    QTemporaryDir dir;
    // In the data phase there must be plenty left when the first packetSent comes; for the other
    // row five bytes are enough to reach the wait for the reply.
    auto source = sparseFile(dir, inDataPhase ? 8 * 1024 * 1024 : 5);
    QVERIFY(source);
    RawReceiver raw; // never answers
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    // Held by pointer, unlike in Fixture, so that a handler can destroy it in mid-send. The
    // dialogs and the guard are declared before it and outlive it.
    auto client = std::make_unique<StreamClient>(guard);
    client->Host = testAddress(2).toString();
    client->Port = raw.port();
    client->bindAddress = testAddress(1);
    client->FromName = u"a"_s;
    if (inDataPhase)
        connect(client.get(), &StreamClient::packetSent, this, [&] { client.reset(); });
    else
        connect(client.get(), &StreamClient::messageSent, this, [&] { client.reset(); });
    // After postError this reference may lead to a destroyed client, so nothing below uses it.
    StreamClient& c = *client;
    QCOMPARE(postError(c, *source), StreamClient::abortedText());
    // Proves the handler did run and the client went during the send.
    QVERIFY(!client);
    QTRY_VERIFY(raw.closed.first());
    // The end of a destroyed client is reported through the outcome and brings up no dialog.
    QVERIFY(dialogs.shown().isEmpty());
}

void TestStreamClient::failsWhenNobodyListens() {
    // The inner receiver is there to get a port from the system; leaving the block closes it, and
    // the number then serves as a port with no listener.
    quint16 port = 0;
    {
        RawReceiver gone;
        port = gone.port();
    }
    RawReceiver raw;
    Fixture f(raw);
    f.client.Port = port;
    QByteArray data = "hello"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    const QString error = postError(f.client, stream);
    QVERIFY(!error.isEmpty());
    // A connection that cannot be made is a failure, not an abort.
    QVERIFY(error != StreamClient::abortedText());
    QVERIFY(!f.client.isBusy());
}

void TestStreamClient::refusesSecondSendMeanwhile() {
    RawReceiver raw;
    raw.replyAfter = 20;
    Fixture f(raw);
    f.client.FromName = u"a"_s;
    QByteArray data = "hello"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    std::optional<StreamClient::Outcome> outcome;
    f.client.post(stream, [&](const StreamClient::Outcome& o) { outcome = o; });
    // The refusal comes as an exception from post itself, before any outcome; postError turns the
    // same refusal into a text. Neither attempt may disturb the first send, which still ends well
    // over a single connection.
    QVERIFY_THROWS_EXCEPTION(Error, f.client.post(stream, [](const StreamClient::Outcome&) {}));
    QVERIFY(!postError(f.client, stream).isEmpty());
    QTRY_VERIFY(outcome.has_value());
    QVERIFY(outcome->ok);
    QCOMPARE(raw.connections.size(), 1);
}

void TestStreamClient::largeStreamHeaderAndCounters_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("header");
    // 3 * 1073741824 = 3221225472, above the signed 32-bit limit of 2147483647 but below the
    // unsigned one; the next row is above both. Either number fills the 10 characters, so no
    // padding is left.
    QTest::newRow("3 GiB") << qint64(3221225472) << "0001f3221225472"_ba;
    QTest::newRow("largest, 9999999999") << qint64(9999999999) << "0001f9999999999"_ba;
}

// Past the old 32-bit limit the header and the counters are right. A few pieces are enough.
void TestStreamClient::largeStreamHeaderAndCounters() {
    QFETCH(qint64, size);
    QFETCH(QByteArray, header);
    QTemporaryDir dir;
    auto source = sparseFile(dir, size);
    QVERIFY(source);
    RawReceiver raw;
    Fixture f(raw);
    f.client.FromName = u"f"_s;
    QList<qint64> seen;
    // Stops once 4 * 65536 = 262144 bytes are counted, so the test never has to move gigabytes.
    connect(&f.client, &StreamClient::packetSent, this, [&] {
        seen.append(f.client.SentSize());
        if (f.client.SentSize() >= 4 * 65536)
            f.client.Abort();
    });
    QCOMPARE(postError(f.client, *source), StreamClient::abortedText());
    QCOMPARE(f.client.TotalSize(), size);
    QVERIFY(f.client.SentSize() >= 4 * 65536);
    QVERIFY(f.client.SentSize() < size);
    QTRY_VERIFY(raw.closed.first());
    const QByteArray got = raw.got.first();
    // The size in the header is that of the whole file, even though the send was cut short.
    QCOMPARE(got.first(header.size()), header);
    // What arrived is what the counter said had gone, or less; all of it the file's zeros.
    const QByteArray data = got.sliced(header.size());
    QVERIFY(data.size() <= f.client.SentSize());
    QCOMPARE(data.count('\0'), data.size());
}

// Makes the main function that runs the slots. The moc output is included after it because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestStreamClient)
#include "tst_streamclient.moc"
