// Files between two copies checked end to end by their digests, through a relay that can damage
// them; and a copy facing a classic peer, whose file wire stays exactly as it was.
#include "filesends.h"

#include "control/capabilitychannel.h"
#include "control/streamdigest.h"
#include "core/text.h"
#include "files/resumespool.h"
#include "files/streamheader.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Corrupted = u"Файл повреждён при передаче"_s;
const QString Interrupted = u"Передача файла прервана!"_s;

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
// byte of what the sender sends, cut the connection, or hold what follows a point.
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

    // Offsets from the first byte the sender sends on a connection; -1: none. The byte at
    // `flipAt` is flipped. At `cutAt` the connection ends: what came before reaches the
    // receiver, which then sees the sender close. At `holdAt` nothing more is carried, the
    // connection stays, and `onHold` runs.
    qint64 flipAt = -1;
    qint64 cutAt = -1;
    qint64 holdAt = -1;
    std::function<void()> onHold;
    int flipped = 0;
    // The bytes carried from the sender on each connection, in order.
    QList<qint64> carried;

private:
    void carry(QTcpSocket* in) {
        auto* out = new QTcpSocket(in);
        out->bind(source_, 0);
        const qsizetype index = carried.size();
        carried << 0;
        auto forward = [this, in, out, index] {
            if (out->state() != QAbstractSocket::ConnectedState)
                return;
            qint64& offset = carried[index];
            QByteArray bytes = in->readAll();
            if (flipAt >= offset && flipAt < offset + bytes.size()) {
                bytes[flipAt - offset] = char(bytes[flipAt - offset] ^ 0x01);
                ++flipped;
            }
            const qint64 stop = cutAt >= 0 ? cutAt : holdAt;
            const bool stops = stop >= 0 && offset + bytes.size() >= stop && offset <= stop;
            if (stops)
                bytes.truncate(stop - offset);
            else if (stop >= 0 && offset > stop)
                bytes.clear();
            offset += bytes.size();
            out->write(bytes);
            if (stops && cutAt >= 0) {
                // The receiver gets what was carried, then the close.
                in->disconnect(this);
                out->setParent(this);
                connect(out, &QTcpSocket::disconnected, out, &QObject::deleteLater);
                out->disconnectFromHost();
                in->abort();
            } else if (stops && onHold) {
                QMetaObject::invokeMethod(this, onHold, Qt::QueuedConnection);
            }
        };
        connect(in, &QTcpSocket::readyRead, this, forward);
        connect(out, &QTcpSocket::connected, this, forward);
        connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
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
    void cutSendGoesOnWhereItStopped();
    void stopThrowsAwayWhatArrived();
    void peerWithoutResumeGetsTheWholeStream();
};

namespace {

// Two copies agreed on every capability, the sender's file link through a relay.
struct Relayed {
    TwoCopies t;
    std::unique_ptr<Relay> relay;
    QTemporaryDir dir;
    QString path;
    QByteArray data;
    qint64 header = 0;

    bool start(int size) {
        if (!t.connect() || !agreed(t) || !t.a.form().channel->resumes())
            return false;
        relay = std::make_unique<Relay>(testAddress(3), t.b.address, t.a.address);
        t.b.files().transfer.FClient.Host = testAddress(3).toString();
        path = dir.filePath(u"Фильм.bin"_s);
        data = pattern(size);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return false;
        header = streamheader::encode(text::encode(u"Фильм.bin"_s), size).size();
        return relay->listening();
    }
    const ResumeSpool& spool() const { return t.a.files().transfer.FServ.spool(); }
    QStringList kept() const {
        return QDir(t.a.spool.path()).entryList({u"resume-*"_s}, QDir::Files);
    }
};

} // namespace

// A send cut at 60%: the receiver keeps what came, privately; sent again, only the rest moves,
// both windows say where it went on, and the file saved is the file sent.
void TestCheckedFiles::cutSendGoesOnWhereItStopped() {
    Relayed r;
    QVERIFY(r.start(2000000));
    const qint64 held = r.data.size() * 6 / 10;
    r.relay->cutAt = r.header + held;
    send(r.t.b, r.path);
    QCOMPARE(boxTexts(r.t.b), QStringList{Interrupted});
    QTRY_COMPARE(r.spool().count(), 1);
    QCOMPARE(r.spool().heldBytes(), held);
    QCOMPARE(r.kept().size(), 2); // the bytes and their note
    for (const QString& name : r.kept()) {
        const QFileInfo kept(QDir(r.t.a.spool.path()).filePath(name));
        QCOMPARE(kept.permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
    }
    QVERIFY(!QFile::exists(r.t.a.files().transfer.receivedFilePath()));

    r.relay->cutAt = -1;
    QString senderNote, receiverNote;
    connect(&r.t.b.files().transfer.FClient, &StreamClient::resumed, this,
            [&] { senderNote = r.t.b.files().ui.LStatus->text(); });
    auto& resumed = r.t.a.files().transfer.FServ.onResumed;
    resumed = [&, next = resumed](const QString& name, qint64 offset, qint64 size) {
        next(name, offset, size);
        receiverNote = r.t.a.files().ui.LStatus2->text();
    };
    send(r.t.b, r.path);
    QCOMPARE(r.relay->carried.size(), 2);
    QCOMPARE(r.relay->carried.at(1), r.header + r.data.size() - held);
    QCOMPARE(senderNote, u"Продолжение с 60%"_s);
    QTRY_COMPARE(receiverNote, u"Продолжение с 60%"_s);
    QCOMPARE(boxTexts(r.t.b), QStringList{Interrupted});
    QCOMPARE(r.t.b.files().transfer.FileLog.size(), 1);
    QTRY_VERIFY(r.t.a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(r.t.a.files().transfer.receivedFilePath()), r.data);
    QCOMPARE(r.spool().count(), 0);
    QVERIFY(r.kept().isEmpty());
    const QString saved = r.dir.filePath(u"saved.bin"_s);
    r.t.a.dialogs.queue({true, saved, {}, {}});
    r.t.a.files().ui.BSave->click();
    QCOMPARE(readAll(saved), r.data);
    QVERIFY(r.t.a.dialogs.errors().isEmpty());
    QVERIFY(r.t.b.dialogs.errors().isEmpty());
}

// "Остановить" is the user's word: the receiver keeps nothing, and the next send is whole.
void TestCheckedFiles::stopThrowsAwayWhatArrived() {
    Relayed r;
    QVERIFY(r.start(1000000));
    auto stops = std::make_shared<int>(0);
    auto& hook = r.t.a.form().channel->onStop;
    hook = [stops, next = hook](const channelframe::Announce& a) {
        ++*stops;
        next(a);
    };
    r.relay->holdAt = r.header + r.data.size() / 2;
    r.relay->onHold = [&] { r.t.b.files().ui.BStop->click(); };
    send(r.t.b, r.path);
    QCOMPARE(boxTexts(r.t.b), QStringList{Interrupted});
    QTRY_COMPARE(*stops, 1);
    QTRY_COMPARE(r.t.a.files().transfer.FServ.receptionCount(), 0);
    QCOMPARE(r.spool().count(), 0);
    QVERIFY(QDir(r.t.a.received.path()).isEmpty());
    QVERIFY(r.kept().isEmpty());

    r.relay->holdAt = -1;
    send(r.t.b, r.path);
    QCOMPARE(r.relay->carried.size(), 2);
    QCOMPARE(r.relay->carried.at(1), r.header + r.data.size());
    QTRY_VERIFY(r.t.a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(r.t.a.files().transfer.receivedFilePath()), r.data);
    QCOMPARE(r.t.b.files().transfer.FileLog.size(), 1);
}

// A copy whose hello names "digest" alone: the channel carries the announce and the digest
// only, and the file link the classic stream, whole.
void TestCheckedFiles::peerWithoutResumeGetsTheWholeStream() {
    TestCopy b(2);
    RawListener peer(1);
    QVERIFY(peer.listening());
    QTcpServer channelPort, files;
    QVERIFY(channelPort.listen(testAddress(1), 1131));
    QVERIFY(files.listen(testAddress(1), 7777));
    QTcpSocket* channel = nullptr;
    QByteArray onChannel;
    connect(&channelPort, &QTcpServer::newConnection, this, [&] {
        channel = channelPort.nextPendingConnection();
        channel->write("TOLCHAT 1 0.1 digest\n");
        connect(channel, &QTcpSocket::readyRead, this, [&] { onChannel += channel->readAll(); });
    });
    QByteArray received;
    qsizetype expected = -1;
    QTcpSocket* taken = nullptr;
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
    QTRY_VERIFY(b.form().channel->isAgreed());
    QVERIFY(b.form().channel->has(hello::Digest));
    QVERIFY(!b.form().channel->resumes());
    const QByteArray hello = hello::encode(hello::ours());
    QTRY_COMPARE(onChannel, hello);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"a.txt"_s);
    const QByteArray data = pattern(300 * 1024 + 1);
    writeFile(path, data);
    const QByteArray wire = streamheader::encode("a.txt", data.size()) + data;
    expected = wire.size();
    send(b, path);
    QCOMPARE(received, wire);
    StreamDigest digest;
    digest.update(data);
    // The digest goes once the last byte is written, on its own connection.
    QTRY_COMPARE(onChannel,
                 hello +
                     channelframe::encode(channelframe::encodeAnnounce({data.size(), "a.txt"})) +
                     channelframe::encode(
                         channelframe::encodeDigest({data.size(), digest.result(), "a.txt"})));
    QCOMPARE(b.files().transfer.FileLog.size(), 1);
    QVERIFY(boxTexts(b).isEmpty());
}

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
    QCOMPARE(t.b.files().transfer.FileLog.size(), 1);
    QVERIFY(t.b.files().transfer.FileLog.first().endsWith(u" SENT:     "_s + path));
    QTRY_VERIFY(t.a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(t.a.files().transfer.receivedFilePath()), data);
    const QString saved = dir.filePath(u"saved.bin"_s);
    t.a.dialogs.queue({true, saved, {}, {}});
    t.a.files().ui.BSave->click();
    QCOMPARE(readAll(saved), data);
    QCOMPARE(t.a.files().transfer.FileLog.size(), 1);
    QVERIFY(t.a.files().transfer.FileLog.first().endsWith(u" RECEIVED: "_s + saved));
    QVERIFY(boxTexts(t.a).isEmpty());
    QVERIFY(boxTexts(t.b).isEmpty());
}

void TestCheckedFiles::damagedFileIsNeverConfirmed() {
    TwoCopies t;
    QVERIFY(t.connect());
    QVERIFY(agreed(t));
    Relay relay(testAddress(3), t.b.address, t.a.address);
    QVERIFY(relay.listening());
    t.b.files().transfer.FClient.Host = testAddress(3).toString();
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
    QVERIFY(!QFile::exists(t.a.files().transfer.receivedFilePath()));
    QVERIFY(QDir(t.a.received.path()).isEmpty());
    QVERIFY(t.a.files().transfer.FileLog.isEmpty());
    QVERIFY(t.b.files().transfer.FileLog.isEmpty());
    // The sender may send again: "Обзор..." is free, and nothing else was said.
    QVERIFY(t.b.files().ui.Search->isEnabled());
    QVERIFY(t.a.dialogs.errors().isEmpty());
    QVERIFY(t.b.dialogs.errors().isEmpty());

    relay.flipAt = -1;
    send(t.b, path);
    QCOMPARE(boxTexts(t.b), QStringList{Corrupted});
    QCOMPARE(t.b.files().transfer.FileLog.size(), 1);
    QTRY_VERIFY(t.a.files().ui.BSave->isEnabled());
    QCOMPARE(readAll(t.a.files().transfer.receivedFilePath()), data);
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
    QCOMPARE(b.files().transfer.FileLog.size(), 1);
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
    QCOMPARE(readAll(a.files().transfer.receivedFilePath()), data);
}

QTEST_MAIN(TestCheckedFiles)
#include "tst_checkedfiles.moc"
