// A running copy announces itself and offers the copies found in its connect dialog.
#include "app/twocopies.h"
#include "discovery/discovery.h"
#include "support/fakeavahi.h"
#include "support/privatebus.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QToolButton>
#include <csignal>

using namespace Qt::Literals::StringLiterals;

class TestCopyDiscovery : public QObject {
    Q_OBJECT
private slots:
    void connectDialogOffersTheCopiesFound();
    void announcementFollowsThePort();
    void withoutABusTypingWorksAsBefore();
    void aBusThatHangsHoldsNothingUp();
};

namespace {

struct Fixture {
    PrivateBus bus;
    std::unique_ptr<FakeAvahi> avahi;
    TestCopy copy{1, false};
    bool started = false;

    Fixture() {
        if (!bus.start())
            return;
        avahi = std::make_unique<FakeAvahi>(bus.address);
        if (!avahi->start())
            return;
        FakeAvahi::Service wolf;
        // Seen on the loopback, where this copy's address is.
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
            if (i.flags() & QNetworkInterface::IsLoopBack)
                wolf.interface = i.index();
        wolf.protocol = 0;
        wolf.name = u"wolf"_s;
        wolf.address = testAddress(2).toString();
        wolf.port = 1030;
        wolf.txt = {u"host=Волк"_s.toUtf8()};
        avahi->addRemote(wolf);
        const QString address = bus.address;
        copy.discoveryBus = [address] { return QDBusConnection::connectToBus(address, u"copy"_s); };
        copy.start();
        started = true;
    }
    ~Fixture() {
        copy.copy.reset();
        QDBusConnection::disconnectFromBus(u"copy"_s);
    }
};

} // namespace

void TestCopyDiscovery::connectDialogOffersTheCopiesFound() {
    Fixture f;
    QVERIFY2(f.started, "dbus-daemon did not start (scripts/install-deps.sh installs it)");
    QTRY_COMPARE(f.copy.copy->found.copies().size(), 1);
    f.copy.dialogs.queueInput(testAddress(2).toString()); // the user picks the copy found
    f.copy.form().ui.SpeedButton1->click();
    const auto shown = f.copy.dialogs.shown(ScriptedDialogs::Kind::Input);
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown.first().connect);
    QCOMPARE(shown.first().caption, u"С кем соединяемся?"_s);
    QCOMPARE(shown.first().found, QStringList({u"Волк"_s, testAddress(2).toString()}));
    QCOMPARE(f.copy.links().PeerName, testAddress(2).toString());
}

void TestCopyDiscovery::announcementFollowsThePort() {
    Fixture f;
    QVERIFY(f.started);
    QTRY_COMPARE(f.avahi->announced().size(), 1);
    FakeAvahi::Service me = f.avahi->announced().first();
    QCOMPARE(me.name, u"%1 (%2)"_s.arg(QHostInfo::localHostName(), f.copy.address.toString()));
    QCOMPARE(me.port, quint16(1030));
    QVERIFY(me.txt.contains("version=" TOLCHAT_VERSION_FOR_TESTS));
    // Bound to its address: announced on that address's interface, by IPv4 only.
    QCOMPARE(me.protocol, 0);
    f.copy.form().ui.FileListenItem->setChecked(false); // a waiting copy keeps its port
    f.copy.dialogs.queueInput(u"2000"_s);
    f.copy.form().ui.prt->click();
    QCOMPARE(f.copy.links().BasePort(), 2000);
    QTRY_COMPARE(f.copy.copy->discovery->announcedPort(), quint16(2000));
    QCOMPARE(f.avahi->announced().size(), 1);
    QCOMPARE(f.avahi->announced().first().port, quint16(2000));
    // The copy found listens on the old port: it is no longer offered.
    QTRY_VERIFY(f.copy.copy->found.copies().isEmpty());
}

void TestCopyDiscovery::withoutABusTypingWorksAsBefore() {
    TestCopy c(1);
    QVERIFY(!c.copy->discovery);
    QCOMPARE(c.copy->found.search(), FoundCopies::Search::Unavailable);
    c.dialogs.queueCancel();
    c.form().ui.SpeedButton1->click();
    QCOMPARE(c.dialogs.shown(ScriptedDialogs::Kind::Input).size(), 1);
    QVERIFY(c.dialogs.shown().first().found.isEmpty());
}

void TestCopyDiscovery::aBusThatHangsHoldsNothingUp() {
    PrivateBus bus;
    QVERIFY2(bus.start(), "dbus-daemon did not start (scripts/install-deps.sh installs it)");
    // The daemon takes the connection and never answers while it is stopped.
    const pid_t daemon = pid_t(bus.daemon.processId());
    QCOMPARE(::kill(daemon, SIGSTOP), 0);
    auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
    TestCopy c(1, false);
    const QString address = bus.address;
    c.discoveryBus = [address] { return QDBusConnection::connectToBus(address, u"hanging"_s); };
    c.start();
    const auto closeBus = qScopeGuard([&c] {
        c.copy.reset();
        QDBusConnection::disconnectFromBus(u"hanging"_s);
    });
    // Whatever is queued for the window runs, and the user dials by hand meanwhile.
    QCoreApplication::processEvents();
    QVERIFY(c.copy->connectingToBus());
    QCOMPARE(c.copy->found.search(), FoundCopies::Search::Starting);
    c.dialogs.queueInput(testAddress(2).toString());
    c.form().ui.SpeedButton1->click();
    QCOMPARE(c.dialogs.shown(ScriptedDialogs::Kind::Input).size(), 1);
    QCOMPARE(c.links().PeerName, testAddress(2).toString());
    // Once the bus answers, it is asked for avahi-daemon, which it does not have.
    resume.dismiss();
    ::kill(daemon, SIGCONT);
    QTRY_VERIFY(!c.copy->connectingToBus());
    QVERIFY(c.copy->discovery);
    QTRY_COMPARE(c.copy->found.search(), FoundCopies::Search::Unavailable);
}

QTEST_MAIN(TestCopyDiscovery)
#include "tst_copydiscovery.moc"
