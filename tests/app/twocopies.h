// Two running copies in one process on the test's loopback pair, each with its own folders.
#pragma once

#include "app/chatcopy.h"
#include "net/connection.h"
#include "support/fakedesktop.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"
#include <QLabel>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/socket.h>

// One copy with scripted dialogs, a fake desktop and temporary folders.
struct TestCopy {
    explicit TestCopy(int host, bool start = true) : TestCopy(testAddress(host), start) {}
    // On `address`; a null one listens on every address and dials from whichever fits.
    explicit TestCopy(const QHostAddress& address, bool start = true) : address(address) {
        if (start)
            this->start();
    }
    void start() {
        Environment env;
        env.bindAddress = address;
        env.workDir = work.path();
        env.dataDir = data.path();
        env.encryption = encryption;
        env.requireEncryption = requireEncryption;
        env.readme = work.filePath(QStringLiteral("guide/Readme.rtf"));
        env.receivedDir = received.path();
        env.spoolDir = spool.path();
        env.dialogs = &dialogs;
        env.desktop = &desktop;
        env.discoveryBus = discoveryBus;
        copy = std::make_unique<ChatCopy>(env);
    }
    TChatForm& form() const { return *copy->ChatForm; }
    TFSForm& files() const { return *copy->FSForm; }
    ChatLinks& links() const { return copy->ChatForm->links; }
    QString status() const { return copy->ChatForm->ui.StatusBar1->text()->text(); }

    QHostAddress address;
    // Set before start(): whether the copy offers encrypted links (the program's default) or
    // stays with the plain ones, as the tests of the links between two copies expect.
    bool encryption = false;
    bool requireEncryption = false;
    // Set before start(): the bus on which the copy announces itself and finds others.
    std::function<QDBusConnection()> discoveryBus;
    ScriptedDialogs dialogs;
    FakeDesktop desktop;
    QTemporaryDir work, data, received, spool;
    std::unique_ptr<ChatCopy> copy;
};

struct TwoCopies {
    TestCopy a{1};
    TestCopy b{2};

    // b dials a and waits until the chat, tennis and control links all stand.
    bool connect() { return dial(b, a); }

    static bool linksStand(const TestCopy& listener, const TestCopy& dialler) {
        const ChatLinks& l = listener.links();
        const ChatLinks& d = dialler.links();
        return l.ServerSocket.connectionCount() == 1 && d.ClientSocket.isActive() &&
               l.TSSock.connectionCount() == 1 && d.TCSock.isActive() &&
               l.RSSock.connectionCount() >= 1 && d.RCSock.isActive();
    }

    static bool dial(TestCopy& from, TestCopy& to) {
        from.dialogs.queueInput(to.address.toString());
        from.form().ui.SpeedButton1->click();
        return QTest::qWaitFor([&] { return linksStand(to, from); }, 5000);
    }
};

// A plain socket from the address of copy `host`, dialled into `copy` on `port` (by default
// its chat port).
inline bool dialAsPeer(TestCopy& copy, QTcpSocket& raw, int port = 0, int host = 2) {
    if (!raw.bind(testAddress(host)))
        return false;
    raw.connectToHost(copy.address, quint16(port ? port : copy.links().BasePort()));
    return raw.waitForConnected(5000);
}

// Ends the connection with a reset instead of a FIN, as a crashed or cut-off peer can.
inline void resetConnection(QTcpSocket& s) {
    const linger abortive{1, 0};
    ::setsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    s.abort();
}

// Plain listeners on the chat, tennis and control ports of copy `host`'s address, standing in
// for a copy that is dialled.
struct RawListener {
    QTcpServer chat, tennis, control;
    explicit RawListener(int host = 1, int basePort = 1030) {
        chat.listen(testAddress(host), quint16(basePort));
        tennis.listen(testAddress(host), quint16(basePort + 1));
        control.listen(testAddress(host), quint16(basePort + 100));
    }
    bool listening() const {
        return chat.isListening() && tennis.isListening() && control.isListening();
    }
};

// Counts the control link's reads on a copy, both sockets, each read still dispatched.
inline std::shared_ptr<int> countReads(TestCopy& c) {
    auto reads = std::make_shared<int>(0);
    ChatLinks& l = c.links();
    l.RCSock.onRead = [reads, next = l.RCSock.onRead] {
        ++*reads;
        next();
    };
    l.RSSock.onClientRead = [reads, next = l.RSSock.onClientRead](net::Connection* conn) {
        ++*reads;
        next(conn);
    };
    return reads;
}
