// The receiving side of a cut send that goes on, against a raw sender: the offer it makes from
// what a run before kept, and what it does with the sender's word on where the stream starts.
#include "control/streamdigest.h"
#include "core/guard.h"
#include "files/streamheader.h"
#include "files/streamserver.h"
#include "net/connection.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QDir>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

class DigestCheck final : public StreamCheck {
public:
    void update(const char* data, qsizetype size) override { digest_.update(data, size); }
    QByteArray result() const override { return digest_.result(); }

private:
    StreamDigest digest_;
};

QByteArray digestOf(QByteArrayView bytes) {
    StreamDigest d;
    d.update(bytes);
    return d.result();
}

const QByteArray Name = "plan.bin";
const QByteArray Data = [] {
    QByteArray b(300 * 1024 + 7, Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i)
        b[i] = char((i * 131) ^ (i >> 9));
    return b;
}();
const qint64 Held = 200 * 1024;

// A server whose spool holds the first `Held` bytes of `Data`, as a run before left them.
struct Fixture {
    QTemporaryDir received, spool;
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    StreamServer server{guard};
    struct Offer {
        qint64 offset = -1;
        QByteArray digest;
    } offer;
    QList<QByteArray> got;

    Fixture() {
        QFile part(spool.filePath(u"resume-1.part"_s)), note(spool.filePath(u"resume-1.note"_s));
        if (part.open(QIODevice::WriteOnly))
            part.write(Data.first(Held));
        if (note.open(QIODevice::WriteOnly))
            note.write(QByteArray::number(Data.size()) + ' ' + Name);
        part.close();
        note.close();
        server.receivedDir = received.path();
        server.headerTimeoutMs = 2000;
        server.acceptFrom = [](const QHostAddress& from) {
            return net::sameHost(from, testAddress(2));
        };
        server.newCheck = [] { return std::make_unique<DigestCheck>(); };
        server.resumes = [] { return true; };
        server.onOffer = [this](const QByteArray&, qint64, qint64 offset, const QByteArray& d) {
            offer = {offset, d};
        };
        server.OnMSG = [this](StreamServer&, const QString&, QFile& strm) {
            got << strm.readAll();
        };
        server.openSpool(spool.path());
        server.listen(testAddress(1));
    }
    int kept() const { return server.spool().count(); }
};

} // namespace

class TestResumedStream : public QObject {
    Q_OBJECT
private slots:
    void goesOnOnlyWhereItOffered_data();
    void goesOnOnlyWhereItOffered();
};

void TestResumedStream::goesOnOnlyWhereItOffered_data() {
    QTest::addColumn<qint64>("from");    // the sender's word; -1: none
    QTest::addColumn<bool>("wordFirst"); // said before the stream's header arrives
    QTest::addColumn<bool>("stored");
    QTest::newRow("where it offered") << Held << true << true;
    QTest::newRow("where it offered, said behind the header") << Held << false << true;
    QTest::newRow("from the first byte") << qint64(0) << true << true;
    QTest::newRow("where it never offered") << Held - 1 << true << false;
    QTest::newRow("past the end") << Data.size() + 1 << false << false;
    QTest::newRow("never said") << qint64(-1) << false << false;
}

// The stream is stored whole, checked by the whole file's digest, only from the offset offered
// or from the first byte; any other start, or none said, stores nothing and keeps nothing.
void TestResumedStream::goesOnOnlyWhereItOffered() {
    QFETCH(qint64, from);
    QFETCH(bool, wordFirst);
    QFETCH(bool, stored);
    Fixture f;
    QCOMPARE(f.kept(), 1);
    f.server.streamAnnounced(Name, Data.size());
    QCOMPARE(f.offer.offset, Held);
    QCOMPARE(f.offer.digest, digestOf(Data.first(Held)));

    if (from >= 0 && wordFirst)
        f.server.resumeDecided(Name, Data.size(), from);
    QTcpSocket s;
    QVERIFY(s.bind(testAddress(2), 0));
    s.connectToHost(testAddress(1), 7777);
    QVERIFY(s.waitForConnected(5000));
    const QByteArray header = streamheader::encode(Name, Data.size());
    s.write(header + Data.sliced(qBound<qint64>(0, from, Data.size())));
    if (from >= 0 && !wordFirst) {
        // The header is read, and the data waits for the word.
        QTRY_COMPARE(f.server.bytesReceived(), header.size());
        f.server.resumeDecided(Name, Data.size(), from);
    }
    if (stored) {
        f.server.digestArrived(Name, Data.size(), digestOf(Data));
        QTRY_COMPARE(s.bytesAvailable(), streamheader::ReplyLength);
        QCOMPARE(s.readAll(), streamheader::reply());
        QTRY_COMPARE(f.got.size(), 1);
        QVERIFY(f.got.first() == Data);
    } else {
        QTRY_COMPARE(s.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(f.got.isEmpty());
        QVERIFY(QDir(f.received.path()).isEmpty());
    }
    // What was kept is taken, or of no more use; a stream that never started leaves it.
    QCOMPARE(f.kept(), from < 0 ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestResumedStream)
#include "tst_resumedstream.moc"
