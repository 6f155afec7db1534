// A bus is asked whether it answers before Qt's D-Bus thread is given it to connect to.
#include "discovery/busgreeting.h"
#include "support/privatebus.h"

#include <QtTest>
#include <csignal>

using namespace Qt::Literals::StringLiterals;

// Asks busgreeting::answers() about a private daemon that runs, is frozen or is killed, and about
// addresses written in different ways, then checks where systemBusAddress() gets its value. Each
// row starts a PrivateBus of its own, so what is done to one daemon does not reach the next row.
class TestBusGreeting : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void systemBusAddressFollowsTheEnvironment();
};

void TestBusGreeting::answers_data() {
    // Either a keyword that answers() acts on or, when it matches none, the address itself.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("answers");
    QTest::newRow("a daemon that runs") << u"running"_s << true;
    // It takes the connection and never speaks.
    QTest::newRow("a daemon that hangs") << u"stopped"_s << false;
    QTest::newRow("no daemon at the socket") << u"gone"_s << false;
    QTest::newRow("no socket at the path") << u"unix:path=/nonexistent/bus"_s << false;
    // The daemon's name is escaped in the address as anywhere else.
    QTest::newRow("an escaped path") << u"escaped"_s << true;
    // Only the first unix entry that names a socket is asked.
    QTest::newRow("after an entry of another kind") << u"listed second"_s << true;
    // With no unix socket there is nothing to ask, and the result is true, unlike a unix path that
    // leads nowhere.
    QTest::newRow("no socket named") << u"tcp:host=localhost,port=1"_s << true;
}

void TestBusGreeting::answers() {
    QFETCH(QString, how);
    QFETCH(bool, answers);
    PrivateBus bus;
    QVERIFY2(bus.start(), "dbus-daemon did not start (scripts/install-deps.sh installs it)");
    const pid_t daemon = pid_t(bus.daemon.processId());
    // A frozen process does not act on SIGTERM until it is continued. This guard is declared after
    // bus and so runs before bus is destroyed, also when a failed check returns early.
    const auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
    QString address = bus.address;
    if (how == u"stopped"_s) {
        // The frozen daemon's socket still listens, so the kernel completes the connection but no
        // reply comes.
        QCOMPARE(::kill(daemon, SIGSTOP), 0);
    } else if (how == u"gone"_s) {
        bus.daemon.kill();
        bus.daemon.waitForFinished();
    } else if (how == u"escaped"_s) {
        address.replace(u"/"_s, u"%2f"_s);
    } else if (how == u"listed second"_s) {
        address = u"tcp:host=localhost,port=1;"_s + address;
    } else if (how != u"running"_s) {
        address = how;
    }
    QCOMPARE(busgreeting::answers(address, 300), answers);
}

void TestBusGreeting::systemBusAddressFollowsTheEnvironment() {
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A null array means the variable was unset, which differs from set but empty, so each case is
    // put back in its own way.
    const auto restore = qScopeGuard([&] {
        if (saved.isNull())
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    });
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    QCOMPARE(busgreeting::systemBusAddress(), u"unix:path=/var/run/dbus/system_bus_socket"_s);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/elsewhere");
    QCOMPARE(busgreeting::systemBusAddress(), u"unix:path=/tmp/elsewhere"_s);
}

QTEST_GUILESS_MAIN(TestBusGreeting)
#include "tst_busgreeting.moc"
