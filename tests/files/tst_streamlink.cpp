// The stream client and server together over loopback, as two copies use them.
#include "core/error.h"
#include "core/guard.h"
#include "files/streamclient.h"
#include "files/streamserver.h"
#include "net/connection.h"
#include "posterror.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// A receiving copy on the peer address and a sending copy on this one.
struct Link {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    StreamServer server{guard};
    StreamClient client{guard};
    QStringList names;
    QList<QByteArray> received;

    Link() {
        server.receivedDir = dir.path();
        server.acceptFrom = [](const QHostAddress& from) {
            return net::sameHost(from, testAddress(1));
        };
        server.OnMSG = [this](StreamServer&, const QString& sFrom, QFile& strm) {
            names.append(sFrom);
            received.append(strm.readAll());
        };
        server.listen(testAddress(2));
        client.Host = testAddress(2).toString();
        client.bindAddress = testAddress(1);
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files); }
};

QByteArray pseudoRandom(qsizetype size) {
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    return b;
}

} // namespace

class TestStreamLink : public QObject {
    Q_OBJECT
private slots:
    void carriesAStreamWhole();
    void abortedStreamLeavesNothing();
    void receiverThatCannotStoreFailsTheSend();
};

void TestStreamLink::carriesAStreamWhole() {
    Link link;
    QByteArray data = pseudoRandom(4 * 1024 * 1024 + 3);
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    link.client.FromName = u"Фото с дачи.jpg"_s;
    QCOMPARE(postError(link.client, stream), QString());
    QTRY_COMPARE(link.received.size(), 1);
    QCOMPARE(link.names.first(), u"Фото с дачи.jpg"_s);
    QVERIFY(link.received.first() == data);
    QCOMPARE(link.client.SentSize(), data.size());
    QTRY_COMPARE(link.server.receptionCount(), 0); // the sender closed
    QVERIFY(link.files().isEmpty());
    QVERIFY(link.dialogs.shown().isEmpty());
}

void TestStreamLink::abortedStreamLeavesNothing() {
    Link link;
    QByteArray data = pseudoRandom(32 * 1024 * 1024);
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    link.client.FromName = u"big"_s;
    connect(&link.client, &StreamClient::packetSent, this, [&] {
        if (link.client.SentSize() > 1024 * 1024)
            link.client.Abort();
    });
    QCOMPARE(postError(link.client, stream), StreamClient::abortedText());
    QTRY_COMPARE(link.server.receptionCount(), 0);
    QVERIFY(link.server.bytesReceived() > 0);
    QVERIFY(link.files().isEmpty());
    QVERIFY(link.received.isEmpty());
}

// Disk trouble on the receiver becomes a failed send, not a file the sender believes arrived.
void TestStreamLink::receiverThatCannotStoreFailsTheSend() {
    Link link;
    link.server.receivedDir = link.dir.filePath(u"missing"_s);
    QByteArray data = "hello"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    link.client.FromName = u"a"_s;
    const QString error = postError(link.client, stream);
    QVERIFY(!error.isEmpty());
    QVERIFY(error != StreamClient::abortedText());
    QVERIFY(link.received.isEmpty());
}

QTEST_MAIN(TestStreamLink)
#include "tst_streamlink.moc"
