// Files between two copies checked end to end by their digests, through a relay that can damage
// them; and a copy facing a classic peer, whose file wire stays exactly as it was.
#include "twocopies.h"

#include "control/capabilitychannel.h"
#include "files/streamheader.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Corrupted = u"Файл повреждён при передаче"_s;

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

QByteArray pattern(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131) ^ (i >> 9));
    return b;
}

// Chooses `path` with "Обзор..." and clicks "Отправить!"; returns when the send has ended.
void send(TestCopy& from, const QString& path) {
    from.dialogs.queue({true, path, {}, {}});
    from.files().ui.Search->click();
    from.files().ui.BSend->click();
}

QStringList boxTexts(const TestCopy& c) {
    QStringList out;
    for (const auto& s : c.dialogs.shown(ScriptedDialogs::Kind::Box))
        out << s.text;
    return out;
}

// Both copies have read each other's hello.
bool agreed(const TwoCopies& t) {
    return QTest::qWaitFor(
        [&] { return t.a.form().channel->isAgreed() && t.b.form().channel->isAgreed(); }, 5000);
}

// Stands between a sender and the receiver's file port: carries both ways, and can flip one
// byte of what the sender sends.
class Relay : public QObject {
public:
    Relay(const QHostAddress& at, const QHostAddress& source, const QHostAddress& target)
        : source_(source), target_(target) {
        server_.listen(at, 7777);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = server_.nextPendingConnection())
                carry(in);
        });
    }
    bool listening() const { return server_.isListening(); }

    // The offset, from the first byte the sender sends on a connection, of the byte to flip;
    // -1 leaves every byte as it is.
    qint64 flipAt = -1;
    int flipped = 0;

private:
    void carry(QTcpSocket* in) {
        auto* out = new QTcpSocket(in);
        out->bind(source_, 0);
        auto offset = std::make_shared<qint64>(0);
        auto forward = [this, in, out, offset] {
            if (out->state() != QAbstractSocket::ConnectedState)
                return;
            QByteArray bytes = in->readAll();
            if (flipAt >= *offset && flipAt < *offset + bytes.size()) {
                bytes[flipAt - *offset] = char(bytes[flipAt - *offset] ^ 0x01);
                ++flipped;
            }
            *offset += bytes.size();
            out->write(bytes);
        };
        connect(in, &QTcpSocket::readyRead, this, forward);
        connect(out, &QTcpSocket::connected, this, forward);
        connect(out, &QTcpSocket::readyRead, this, [in, out] { in->write(out->readAll()); });
        connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
        connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
        out->connectToHost(target_, 7777);
    }

    QTcpServer server_;
    QHostAddress source_, target_;
};

// Counts the digests a copy's channel is given, each still handed on.
std::shared_ptr<int> countDigests(TestCopy& c) {
    auto n = std::make_shared<int>(0);
    auto& hook = c.form().channel->onDigest;
    hook = [n, next = hook](const channelframe::Digest& d) {
        ++*n;
        next(d);
    };
    return n;
}

} // namespace

class TestCheckedFiles : public QObject {
    Q_OBJECT
private slots:
    void agreeingDigestsSaveAndLogAsBefore();
    void damagedFileIsNeverConfirmed();
    void classicPeerGetsTheClassicStream();
    void classicSenderIsAnsweredAsBefore();
};

void TestCheckedFiles::agreeingDigestsSaveAndLogAsBefore() {
    TwoCopies t;
    QVERIFY(t.connect());
    QVERIFY(agreed(t));
    auto digests = countDigests(t.a);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Отчёт.bin"_s);
    const QByteArray data = pattern(700 * 1024 + 5);
    writeFile(path, data);
    send(t.b, path);
    QCOMPARE(*digests, 1);
    QCOMPARE(t.b.files().FileLog.size(), 1);
    QVERIFY(t.b.files().FileLog.first().endsWith(u" SENT:     "_s + path));
    QTRY_VERIFY(t.a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(t.a.files().receivedFilePath()), data);
    const QString saved = dir.filePath(u"saved.bin"_s);
    t.a.dialogs.queue({true, saved, {}, {}});
    t.a.files().ui.BSave->click();
    QCOMPARE(readAll(saved), data);
    QCOMPARE(t.a.files().FileLog.size(), 1);
    QVERIFY(t.a.files().FileLog.first().endsWith(u" RECEIVED: "_s + saved));
    QVERIFY(boxTexts(t.a).isEmpty());
    QVERIFY(boxTexts(t.b).isEmpty());
}

void TestCheckedFiles::damagedFileIsNeverConfirmed() {
    TwoCopies t;
    QVERIFY(t.connect());
    QVERIFY(agreed(t));
    Relay relay(testAddress(3), t.b.address, t.a.address);
    QVERIFY(relay.listening());
    t.b.files().FClient.Host = testAddress(3).toString();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"plan.bin"_s);
    const QByteArray data = pattern(500 * 1024);
    writeFile(path, data);
    relay.flipAt = 4 + 8 + 10 + data.size() / 2; // the header, then the middle of the data
    send(t.b, path);
    QCOMPARE(relay.flipped, 1);
    QCOMPARE(boxTexts(t.b), QStringList{Corrupted});
    QTRY_COMPARE(boxTexts(t.a), QStringList{Corrupted});
    QCOMPARE(t.a.files().ui.LName->text(), Corrupted);
    QVERIFY(!t.a.files().ui.BSave->isEnabled());
    QVERIFY(!QFile::exists(t.a.files().receivedFilePath()));
    QVERIFY(QDir(t.a.received.path()).isEmpty());
    QVERIFY(t.a.files().FileLog.isEmpty());
    QVERIFY(t.b.files().FileLog.isEmpty());
    // The sender may send again: "Обзор..." is free, and nothing else was said.
    QVERIFY(t.b.files().ui.Search->isEnabled());
    QVERIFY(t.a.dialogs.errors().isEmpty());
    QVERIFY(t.b.dialogs.errors().isEmpty());

    relay.flipAt = -1;
    send(t.b, path);
    QCOMPARE(boxTexts(t.b), QStringList{Corrupted});
    QCOMPARE(t.b.files().FileLog.size(), 1);
    QTRY_VERIFY(t.a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(t.a.files().receivedFilePath()), data);
    QCOMPARE(boxTexts(t.a), QStringList{Corrupted});
}

// No listener above the control port: the copy sends the stream the classic wire has, byte
// for byte, and takes the classic answer.
void TestCheckedFiles::classicPeerGetsTheClassicStream() {
    TestCopy b(2);
    RawListener peer(1);
    QVERIFY(peer.listening());
    QTcpServer files;
    QVERIFY(files.listen(testAddress(1), 7777));
    QByteArray received;
    qsizetype expected = -1;
    QTcpSocket* taken = nullptr;
    // Answered from here: the send waits for the answer with the event loop turning.
    connect(&files, &QTcpServer::newConnection, this, [&] {
        taken = files.nextPendingConnection();
        connect(taken, &QTcpSocket::readyRead, this, [&] {
            received += taken->readAll();
            if (received.size() == expected)
                taken->write(streamheader::reply());
        });
    });
    b.dialogs.queueInput(testAddress(1).toString());
    b.form().ui.SpeedButton1->click();
    QTRY_VERIFY(b.links().ClientSocket.isActive() && b.links().RCSock.isActive());

    QTemporaryDir dir;
    const QString path = dir.filePath(u"a.txt"_s);
    const QByteArray data = pattern(90 * 1024 + 3);
    writeFile(path, data);
    const QByteArray wire = streamheader::encode("a.txt", data.size()) + data;
    expected = wire.size();
    send(b, path);
    QCOMPARE(received, wire);
    QCOMPARE(b.files().FileLog.size(), 1);
    QVERIFY(!b.form().channel->isAgreed());
    QVERIFY(boxTexts(b).isEmpty());
    QVERIFY(b.dialogs.errors().isEmpty());
}

// A classic peer that sends a file is answered "OK" once it is stored, as ever: no digest is
// awaited from a peer that has no channel.
void TestCheckedFiles::classicSenderIsAnsweredAsBefore() {
    TestCopy a(1);
    QTcpSocket chat;
    QVERIFY(dialAsPeer(a, chat));
    QTRY_COMPARE(a.links().ServerSocket.connectionCount(), 1);
    QTcpSocket stream;
    QVERIFY(dialAsPeer(a, stream, 7777));
    const QByteArray data = pattern(64 * 1024 + 9);
    stream.write(streamheader::encode("b.bin", data.size()) + data);
    QTRY_COMPARE(stream.bytesAvailable(), streamheader::ReplyLength);
    QCOMPARE(stream.readAll(), streamheader::reply());
    QTRY_VERIFY(a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(a.files().receivedFilePath()), data);
}

QTEST_MAIN(TestCheckedFiles)
#include "tst_checkedfiles.moc"
