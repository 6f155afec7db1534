// A peer that sends whatever bytes it likes on every link must not crash or wedge a copy.
#include "twocopies.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <sys/ioctl.h>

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

// Whether the copy has taken everything `ours` wrote to it: nothing waits in our socket, in
// our system's send queue, or unread on the copy's side. A link the copy has dropped takes
// nothing more, so it counts as taken.
bool allTaken(QTcpSocket& ours, const net::ServerSocket& theirs) {
    if (ours.state() != QAbstractSocket::ConnectedState || theirs.connectionCount() == 0)
        return true;
    const QTcpSocket* copySide = theirs.connection(0)->socket();
    int unsent = 0, unread = 0;
    return ours.bytesToWrite() == 0 &&
           ::ioctl(int(ours.socketDescriptor()), TIOCOUTQ, &unsent) == 0 && unsent == 0 &&
           ::ioctl(int(copySide->socketDescriptor()), FIONREAD, &unread) == 0 && unread == 0 &&
           copySide->bytesAvailable() == 0;
}

// Turns the event loop until `done` holds, checking every millisecond (QTest::qWaitFor rests
// 10 ms between its checks, which hundreds of rounds would feel); false after `timeoutMs`.
bool turnUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    if (done())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start(1);
    loop.exec();
    return done();
}

} // namespace

class TestHostilePeer : public QObject {
    Q_OBJECT
private slots:
    void garbageOnEveryLink();
    void floodWhileBoxesStayOpen_data();
    void floodWhileBoxesStayOpen();
    void controlMessagesGoOnWhileAnErrorBoxStands();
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

    StreamServer& files = a.files().transfer.FServ;
    for (int round = 0; round < 300; ++round) {
        for (QTcpSocket* s : {&chat, &tennis, &control}) {
            s->write(blob(rng));
            s->flush();
        }
        if (round % 10 == 0) {
            QTcpSocket file;
            QVERIFY(file.bind(testAddress(2), 0));
            file.connectToHost(a.address, 7777);
            if (file.waitForConnected(2000)) {
                const qint64 before = files.bytesReceived();
                const QByteArray header = fileHeader(rng);
                file.write(header);
                file.flush();
                // Cut off once the copy has read the header, or has let it go.
                QVERIFY(turnUntil([&] {
                    return files.bytesReceived() >= before + header.size() ||
                           file.state() != QAbstractSocket::ConnectedState;
                }));
                file.abort();
            }
        }
        // Each round's garbage reaches the parsers before the next round's is glued to it.
        QVERIFY(turnUntil([&] {
            const ChatLinks& l = a.links();
            return allTaken(chat, l.ServerSocket) && allTaken(tennis, l.TSSock) &&
                   allTaken(control, l.RSSock);
        }));
    }
    QVERIFY(!a.dialogs.errors().isEmpty()); // the garbage did reach the parsers
    // Still standing and still listening to its peer.
    chat.write("\xCA\xEE\xED\xE5\xF6"); // "Конец"
    QTRY_VERIFY(a.form().ui.Memo2->toPlainText().endsWith(u"Конец"_s));
    QCOMPARE(a.links().ServerSocket.connectionCount(), 1);
    QCOMPARE(a.status(), u"Соединено с "_s + testAddress(2).toString());
    QVERIFY(a.links().RSSock.connectionCount() == 1);
    // A header that happens to be sound brings a file; whatever came, nothing but the
    // received files waiting to be saved is left in the folder.
    QTRY_COMPARE(a.files().transfer.FServ.receptionCount(), 0);
    QStringList left = QDir(a.received.path()).entryList(QDir::Files | QDir::Hidden);
    QStringList kept;
    for (const FileTransfer::Kept& k : a.files().transfer.keptFiles())
        kept.append(QFileInfo(k.file).fileName());
    left.sort();
    kept.sort();
    QCOMPARE(left, kept);
}

void TestHostilePeer::floodWhileBoxesStayOpen_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("error boxes") << QByteArray("~1x");
    QTest::newRow("result boxes") << QByteArray("@Victory");
}

// A box keeps the message loop turning, so the next control text is handled inside it. A
// peer that sends one text after another while the user has not closed the boxes must not
// nest them until the stack runs out.
void TestHostilePeer::floodWhileBoxesStayOpen() {
    QFETCH(QByteArray, text);
    TestCopy a(1);
    QTcpSocket chat, control;
    for (QTcpSocket* s : {&chat, &control})
        QVERIFY(s->bind(testAddress(2), 0));
    chat.connectToHost(a.address, 1030);
    QVERIFY(chat.waitForConnected(2000));
    QTRY_VERIFY(a.links().RSSock.isActive());
    control.connectToHost(a.address, 1130);
    QVERIFY(control.waitForConnected(2000));
    QTRY_COMPARE(a.links().RSSock.connectionCount(), 1);

    ChatLinks& l = a.links();
    int reads = 0;
    l.RSSock.onClientRead = [&reads, next = l.RSSock.onClientRead](net::Connection* c) {
        ++reads;
        next(c);
    };
    // Each box stays open, its own loop turning, until the flood is over.
    std::vector<QEventLoop*> openBoxes;
    qsizetype mostOpen = 0;
    a.dialogs.onShow = [&](const ScriptedDialogs::Shown&) {
        QEventLoop box;
        openBoxes.push_back(&box);
        mostOpen = std::max(mostOpen, qsizetype(openBoxes.size()));
        box.exec();
        openBoxes.pop_back();
    };
    const int texts = 1000;
    int sent = 0;
    QTimer peer; // the next text once the last one has been read: one read each
    peer.setInterval(0);
    QObject::connect(&peer, &QTimer::timeout, [&] {
        if (reads < sent)
            return;
        if (sent == texts) {
            peer.stop();
            for (QEventLoop* box : openBoxes)
                box->quit();
            return;
        }
        control.write(text);
        control.flush();
        ++sent;
    });
    peer.start();
    QTRY_VERIFY_WITH_TIMEOUT(!peer.isActive() && openBoxes.empty(), 30000);
    QCOMPARE(reads, texts);
    QVERIFY2(mostOpen < 100, qPrintable(u"%1 boxes open at once"_s.arg(mostOpen)));

    // Once the boxes are closed, the next text is handled as usual.
    QVERIFY(a.form().ui.Startbtn->isEnabled());
    control.write("@IsStarted");
    QTRY_VERIFY(!a.form().ui.Startbtn->isEnabled());
}

// Failing control messages while the user leaves the error box open: one box, listing what
// failed after it, and every message meanwhile is still handled, however many came.
void TestHostilePeer::controlMessagesGoOnWhileAnErrorBoxStands() {
    TestCopy a(1);
    QTcpSocket chat, control;
    QVERIFY(dialAsPeer(a, chat));
    QTRY_VERIFY(a.links().RSSock.isActive());
    QVERIFY(dialAsPeer(a, control, 1130));
    QTRY_COMPARE(a.links().RSSock.connectionCount(), 1);

    QEventLoop box;
    bool open = false;
    a.dialogs.onShow = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind != ScriptedDialogs::Kind::ErrorBox)
            return;
        open = true;
        box.exec();
        open = false;
    };
    const auto updates = [&] { return a.dialogs.shown(ScriptedDialogs::Kind::ErrorBoxUpdate); };
    // The peer runs from a timer: the test's own code waits below the box, which does not
    // return until the peer is done.
    const int failing = 50; // more than the boxes that could ever nest
    int sent = 0;
    bool startedWhileOpen = false;
    QTimer peer;
    peer.setInterval(0);
    QObject::connect(&peer, &QTimer::timeout, [&] {
        if (sent < failing) {
            if (updates().size() + (open ? 1 : 0) < sent)
                return; // the last one has not been read yet
            control.write("~1x");
            ++sent;
        } else if (sent == failing && updates().size() == failing - 1) {
            control.write("@IsStarted");
            ++sent;
        } else if (sent > failing && !a.form().ui.Startbtn->isEnabled()) {
            startedWhileOpen = open;
            peer.stop();
            box.quit();
        }
    });
    QVERIFY(a.form().ui.Startbtn->isEnabled());
    peer.start();
    QTRY_VERIFY_WITH_TIMEOUT(!peer.isActive(), 20000);
    QVERIFY(startedWhileOpen);
    QCOMPARE(a.dialogs.errors().size(), 1);
    const QString text = updates().last().text;
    QVERIFY2(text.startsWith(a.dialogs.errors().first() + u"\n\n"_s), qPrintable(text));
    QVERIFY2(text.endsWith(u"\n…и ещё %1."_s.arg(failing - 1 - ErrorBoxText::MaxListed)),
             qPrintable(text));
    QTRY_VERIFY(!open);

    // The next error opens a box of its own.
    a.dialogs.onShow = nullptr;
    control.write("~1y");
    QTRY_COMPARE(a.dialogs.errors().size(), 2);
}

QTEST_MAIN(TestHostilePeer)
#include "tst_hostilepeer.moc"
