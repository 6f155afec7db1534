// A peer that sends whatever bytes it likes on every link must not crash or wedge a copy.
#include "twocopies.h"

#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Mostly garbage, often starting the way a real message does, so the parsers get past their
// first tests.
QByteArray blob(QRandomGenerator& rng) {
    static const QByteArray starts[] = {"",
                                        "@",
                                        "@S",
                                        "@S1111111111",
                                        "@Victory",
                                        "@IsStarted",
                                        "~",
                                        "~1",
                                        "~2",
                                        "~3",
                                        "~1\xff",
                                        "~2 ",
                                        "aborted",
                                        "x\r\n",
                                        "a\r\n1",
                                        "a\r\n1\r\n",
                                        "n\r\n-5\r\n99999999999999999999\r\n",
                                        "\r\n\r\n\r\n"};
    QByteArray b = starts[rng.bounded(int(std::size(starts)))];
    const int length = rng.bounded(4) == 0 ? rng.bounded(5000) : rng.bounded(40);
    for (int i = 0; i < length; ++i)
        b.append(char(rng.bounded(256)));
    return b;
}

QByteArray fileHeader(QRandomGenerator& rng) {
    static const QByteArray starts[] = {
        "0001a",           "0000", "-001", "9999", "00a1", "0003abc-000000001", "0001x         5",
        "0001x9999999999", "    "};
    QByteArray b = starts[rng.bounded(int(std::size(starts)))];
    const int length = rng.bounded(30);
    for (int i = 0; i < length; ++i)
        b.append(char(rng.bounded(256)));
    return b;
}

} // namespace

class TestHostilePeer : public QObject {
    Q_OBJECT
private slots:
    void garbageOnEveryLink();
};

void TestHostilePeer::garbageOnEveryLink() {
    TestCopy a(1);
    QRandomGenerator rng(20261222);
    // The peer dials the chat port like a copy would, then the derived links.
    QTcpSocket chat, tennis, control;
    for (QTcpSocket* s : {&chat, &tennis, &control})
        QVERIFY(s->bind(testAddress(2), 0));
    chat.connectToHost(a.address, 1030);
    QVERIFY(chat.waitForConnected(2000));
    QTRY_VERIFY(a.links().TSSock.isActive() && a.links().RSSock.isActive());
    tennis.connectToHost(a.address, 1031);
    control.connectToHost(a.address, 1130);
    QVERIFY(tennis.waitForConnected(2000));
    QVERIFY(control.waitForConnected(2000));
    QTRY_COMPARE(a.links().RSSock.connectionCount(), 1);

    for (int round = 0; round < 300; ++round) {
        chat.write(blob(rng));
        tennis.write(blob(rng));
        control.write(blob(rng));
        if (round % 10 == 0) {
            QTcpSocket file;
            QVERIFY(file.bind(testAddress(2), 0));
            file.connectToHost(a.address, 7777);
            if (file.waitForConnected(2000)) {
                file.write(fileHeader(rng));
                file.flush();
                QTest::qWait(1);
                file.abort();
            }
        }
        QTest::qWait(1);
    }
    QVERIFY(!a.dialogs.errors().isEmpty()); // the garbage did reach the parsers
    // Still standing and still listening to its peer.
    chat.write("\xCA\xEE\xED\xE5\xF6"); // "Конец"
    QTRY_VERIFY(a.form().Memo2->toPlainText().endsWith(u"Конец"_s));
    QCOMPARE(a.links().ServerSocket.connectionCount(), 1);
    QCOMPARE(a.status(), u"Соединено с "_s + testAddress(2).toString());
    QVERIFY(a.links().RSSock.connectionCount() == 1);
    // Nothing was received as a file from garbage headers.
    QVERIFY(!QFile::exists(a.files().receivedFilePath()));
}

QTEST_MAIN(TestHostilePeer)
#include "tst_hostilepeer.moc"
