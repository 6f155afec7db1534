// A peer that resets a link and dials it again while the error box of the reset stands.
#include "support/farend.h"
#include "support/realprogram.h"
#include "twocopies.h"

#include <QDir>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

const QList<int> LinkPorts = {1030, 1031, 1130};

int linkPort(const QString& name) {
    return name == u"chat"_s ? 1030 : name == u"tennis"_s ? 1031 : 1130;
}

} // namespace

class TestLinkResets : public QObject {
    Q_OBJECT
private slots:
    void aResetAndARedialWhileTheBoxStands_data();
    void aResetAndARedialWhileTheBoxStands();
    void theProgramOutlivesAResetAndARedialWhileTheBoxStands_data();
    void theProgramOutlivesAResetAndARedialWhileTheBoxStands();
};

void TestLinkResets::aResetAndARedialWhileTheBoxStands_data() {
    QTest::addColumn<int>("port");
    QTest::newRow("chat") << 1030;
    QTest::newRow("tennis") << 1031;
    QTest::newRow("control") << 1130;
}

// The peer resets one of its links and dials it again while the box that tells of the reset
// stands. The socket layer must be out of its own signal before the box opens: the box's loop
// takes the new connection, which drops the old one, and a socket deleted there would be
// written to by the socket layer once the box closed.
void TestLinkResets::aResetAndARedialWhileTheBoxStands() {
    QFETCH(int, port);
    TestCopy a(1);
    ChatLinks& l = a.links();
    QTcpSocket chat, tennis, control;
    QVERIFY(dialAsPeer(a, chat));
    QTRY_VERIFY(l.TSSock.isActive() && l.RSSock.isActive());
    QVERIFY(dialAsPeer(a, tennis, 1031));
    QVERIFY(dialAsPeer(a, control, 1130));
    QTRY_VERIFY(l.TSSock.connectionCount() == 1 && l.RSSock.connectionCount() == 1);
    QTRY_VERIFY(a.files().transfer.T1.isEnabled());
    net::ServerSocket& listener = port == 1030   ? l.ServerSocket
                                  : port == 1031 ? l.TSSock
                                                 : l.RSSock;
    QTcpSocket& peer = port == 1030 ? chat : port == 1031 ? tennis : control;

    const QPointer<net::Connection> old = listener.connection(0);
    const QPointer<QTcpSocket> oldSocket = old->socket();
    // From the socket layer's change of state to the last handler of its disconnect signal;
    // ours are the last ones connected.
    bool inSignal = false;
    bool goneInSignal = false;
    QObject::connect(oldSocket, &QTcpSocket::stateChanged, [&](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::UnconnectedState)
            inSignal = true;
    });
    QObject::connect(oldSocket, &QTcpSocket::disconnected, [&] { inSignal = false; });
    QObject::connect(oldSocket, &QObject::destroyed, [&] { goneInSignal = inSignal; });

    QTcpSocket again;
    bool boxInSignal = false;
    bool takenWhileBoxStood = false;
    a.dialogs.onShow = [&](const ScriptedDialogs::Shown& shown) {
        if (shown.kind != ScriptedDialogs::Kind::ErrorBox)
            return;
        boxInSignal = inSignal;
        // Said here too: a socket deleted under its own signal ends the test once the box
        // closes, before any check below it.
        QVERIFY2(!boxInSignal, "the box opened inside the socket's disconnect signal");
        // The box's own loop turns while the peer comes back.
        if (!dialAsPeer(a, again, port))
            return;
        takenWhileBoxStood = QTest::qWaitFor(
            [&] {
                return listener.connectionCount() == 1 &&
                       listener.connection(0)->remoteAddress() == again.localAddress().toString() &&
                       listener.connection(0) != old;
            },
            5000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    resetConnection(peer);
    QTRY_VERIFY(takenWhileBoxStood);
    QVERIFY2(!boxInSignal, "the box opened inside the socket's disconnect signal");
    QVERIFY2(!goneInSignal, "the socket was deleted inside its own disconnect signal");
    QTRY_VERIFY(old.isNull() && oldSocket.isNull());

    // The peer's connection of that link is the new one; the chat goes on.
    QCOMPARE(a.dialogs.errors().size(), 1);
    QVERIFY(a.dialogs.errors().first().contains(u"10054"_s));
    QCOMPARE(listener.connectionCount(), 1);
    QCOMPARE(listener.connection(0)->socket()->peerPort(), again.localPort());
    QCOMPARE(l.ServerSocket.connectionCount(), 1);
    QCOMPARE(l.TSSock.connectionCount(), 1);
    QCOMPARE(l.RSSock.connectionCount(), 1);
    QCOMPARE(a.status(), u"Соединено с "_s + testAddress(2).toString());
    QVERIFY(a.form().ui.Startbtn->isEnabled());
    QVERIFY(a.files().transfer.T1.isEnabled());
    QTcpSocket& chatNow = port == 1030 ? again : chat;
    chatNow.write("\xC5\xF9\xB8"); // "Ещё"
    QTRY_VERIFY(a.form().ui.Memo2->toPlainText().endsWith(u"Ещё"_s));
}

void TestLinkResets::theProgramOutlivesAResetAndARedialWhileTheBoxStands_data() {
    QTest::addColumn<QStringList>("links"); // reset and dialled again, in this order
    QTest::newRow("chat") << QStringList{u"chat"_s};
    QTest::newRow("tennis") << QStringList{u"tennis"_s};
    QTest::newRow("control") << QStringList{u"control"_s};
    QTest::newRow("each link in turn") << QStringList{u"chat"_s, u"tennis"_s, u"control"_s};
}

// The first reset opens the error box; every later step happens while it stands, and the
// signal at the end closes it.
void TestLinkResets::theProgramOutlivesAResetAndARedialWhileTheBoxStands() {
    QFETCH(QStringList, links);
    QTemporaryDir root;
    QDir top(root.path());
    QVERIFY(top.mkdir(u"tmp"_s) && top.mkdir(u"data"_s) && top.mkdir(u"run"_s));
    QProcess p;
    startProgram(p, top);
    QVERIFY(p.waitForStarted());
    const auto stop = qScopeGuard([&] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    });
    const QHostAddress program = testAddress(3);
    // The peer: chat first, then the two links the program opens for it.
    std::map<int, std::unique_ptr<QTcpSocket>> peer;
    auto dial = [&](int port) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(testAddress(4));
        s->connectToHost(program, quint16(port));
        const bool up = s->waitForConnected(200);
        peer[port] = std::move(s);
        return up;
    };
    // Taken in once the program holds the far end: the socket and a second descriptor of
    // it, which it lets go of only when it has seen the end of the connection.
    const auto takenIn = [&](int port) { return farend::takenIn(p.processId(), *peer[port]); };
    for (int port : LinkPorts) {
        QTRY_VERIFY_WITH_TIMEOUT(dial(port), 10000);
        QTRY_VERIFY(takenIn(port));
    }
    for (const QString& name : links) {
        const int port = linkPort(name);
        const QByteArray old = farend::inode(*peer[port]);
        resetConnection(*peer[port]);
        // Let go of once the program has handled the reset: its box comes up then.
        QTRY_VERIFY(!farend::held(p.processId(), old));
        QVERIFY(dial(port));
        QTRY_VERIFY(takenIn(port));
    }

    const QDir tmp(top.filePath(u"tmp"_s));
    QCOMPARE(tmp.entryList({u"tolchat-*"_s}, QDir::Dirs).size(), 1); // its received-files folder
    QCOMPARE(::kill(pid_t(p.processId()), SIGTERM), 0);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(tmp.entryList({u"tolchat-*"_s}, QDir::Dirs), QStringList());
}

QTEST_MAIN(TestLinkResets)
#include "tst_linkresets.moc"
