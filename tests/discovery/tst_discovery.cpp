// Announcing and finding copies, against a stand-in for avahi-daemon on a private bus.
#include "discovery/discovery.h"
#include "support/fakeavahi.h"
#include "support/privatebus.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using Search = FoundCopies::Search;

constexpr int Inet = 0, Inet6 = 1;

FakeAvahi::Service remote(const QString& name, int protocol, const QString& address,
                          quint16 port = 1030, const QString& host = QString()) {
    FakeAvahi::Service s;
    s.interface = 2;
    s.protocol = protocol;
    s.name = name;
    s.address = address;
    s.port = port;
    s.txt = {"version=0.1.0"};
    if (!host.isEmpty())
        s.txt.append("host=" + host.toUtf8());
    return s;
}

QStringList listed(const FoundCopies& found) {
    QStringList out;
    for (const FoundCopy& c : found.copies())
        out << c.name + u' ' + c.address;
    return out;
}

// A bus, the daemon's stand-in on it, and one copy's discovery on its own connection.
struct Fixture {
    PrivateBus bus;
    std::unique_ptr<FakeAvahi> avahi;
    FoundCopies found;
    std::unique_ptr<Discovery> discovery;
    QString connection = u"copy"_s;
    bool started = false;

    explicit Fixture(bool withDaemon = true) {
        if (!bus.start())
            return;
        avahi = std::make_unique<FakeAvahi>(bus.address);
        if (withDaemon && !avahi->start())
            return;
        started = true;
    }
    void run(const QHostAddress& bind = {}, quint16 port = 1030,
             const QString& host = u"стол-7"_s) {
        discovery =
            std::make_unique<Discovery>(QDBusConnection::connectToBus(bus.address, connection),
                                        Discovery::Identity{host, u"0.1.0"_s, bind}, found, port);
        discovery->start();
    }
    ~Fixture() {
        discovery.reset();
        QDBusConnection::disconnectFromBus(connection);
        avahi.reset();
    }
};

int indexOf(const QHostAddress& a) {
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip() == a)
                return i.index();
    return -1;
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void announcesNameVersionAndPort_data();
    void announcesNameVersionAndPort();
    void listsTheOtherCopiesOnceEach();
    void followsCopiesComingAndGoing();
    void portChangeMovesTheAnnouncement();
    void takenNameGivesWayToTheAlternative_data();
    void takenNameGivesWayToTheAlternative();
    void daemonGoingAwayAndComingBack();
    void daemonRegisteringAgainTakesTheAnnouncementBack();
    void withoutDaemonOrBusNoSearch_data();
    void withoutDaemonOrBusNoSearch();
};

void TestDiscovery::announcesNameVersionAndPort_data() {
    QTest::addColumn<QHostAddress>("bind");
    QTest::addColumn<int>("interface");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("name");
    QTest::newRow("every address") << QHostAddress() << -1 << -1 << u"стол-7"_s;
    const QHostAddress v4(u"127.0.0.1"_s), v6(u"::1"_s);
    QTest::newRow("bound to IPv4") << v4 << indexOf(v4) << Inet << u"стол-7 (127.0.0.1)"_s;
    QTest::newRow("bound to IPv6") << v6 << indexOf(v6) << Inet6 << u"стол-7 (::1)"_s;
    // On the loopback's network, though not one of its addresses.
    QTest::newRow("bound in a network")
        << QHostAddress(u"127.0.0.2"_s) << indexOf(v4) << Inet << u"стол-7 (127.0.0.2)"_s;
    // A link-local address names its interface, whatever the interface holds.
    QTest::newRow("link-local") << QHostAddress(u"fe80::7%lo"_s) << indexOf(v4) << Inet6
                                << u"стол-7 (fe80::7%lo)"_s;
}

void TestDiscovery::announcesNameVersionAndPort() {
    QFETCH(QHostAddress, bind);
    QFETCH(int, interface);
    QFETCH(int, protocol);
    QFETCH(QString, name);
    Fixture f;
    QVERIFY2(f.started, "dbus-daemon did not start (scripts/install-deps.sh installs it)");
    f.run(bind, 1030);
    QTRY_COMPARE(f.avahi->announced().size(), 1);
    const FakeAvahi::Service s = f.avahi->announced().first();
    QCOMPARE(s.type, u"_tolchat._tcp"_s);
    QCOMPARE(s.name, name);
    QCOMPARE(s.port, quint16(1030));
    QCOMPARE(s.txt, QByteArrayList({u"host=стол-7"_s.toUtf8(), "version=0.1.0"}));
    QCOMPARE(s.interface, interface);
    QCOMPARE(s.protocol, protocol);
    QTRY_VERIFY(f.discovery->isAnnounced());
    QCOMPARE(f.discovery->announcedName(), name);
    QCOMPARE(f.found.search(), Search::Running);
}

void TestDiscovery::listsTheOtherCopiesOnceEach() {
    Fixture f;
    QVERIFY(f.started);
    // Seen before this copy looks: the browser must still hear of it.
    f.avahi->addRemote(remote(u"wolf"_s, Inet, u"192.0.2.7"_s, 1030, u"Волк"_s));
    f.avahi->addRemote(remote(u"wolf"_s, Inet6, u"2001:db8::7"_s, 1030, u"Волк"_s));
    // Without a name in its record, the service's name stands for the computer.
    f.avahi->addRemote(remote(u"fox"_s, Inet6, u"2001:db8::9"_s));
    // On another chat port: this copy would dial it in vain.
    f.avahi->addRemote(remote(u"bear"_s, Inet, u"192.0.2.8"_s, 2000));
    f.run();
    QTRY_COMPARE(listed(f.found), QStringList({u"fox 2001:db8::9"_s, u"Волк 192.0.2.7"_s}));
    // The copy's own announcement reaches its browser before it stands; a copy found after
    // that is listed only once the own one has been dealt with, and it was left out.
    QTRY_VERIFY(f.discovery->isAnnounced());
    f.avahi->addRemote(remote(u"owl"_s, Inet, u"192.0.2.9"_s, 1030, u"Сова"_s));
    QTRY_COMPARE(listed(f.found),
                 QStringList({u"fox 2001:db8::9"_s, u"Волк 192.0.2.7"_s, u"Сова 192.0.2.9"_s}));
}

void TestDiscovery::followsCopiesComingAndGoing() {
    Fixture f;
    QVERIFY(f.started);
    f.run();
    QTRY_COMPARE(f.avahi->startedBrowsers(), 1);
    QSignalSpy changes(&f.found, &FoundCopies::changed);
    FakeAvahi::Service wolf6 = remote(u"wolf"_s, Inet6, u"2001:db8::7"_s, 1030, u"Волк"_s);
    wolf6.interface = 1; // seen first on another interface
    f.avahi->addRemote(wolf6);
    QTRY_COMPARE(listed(f.found), QStringList{u"Волк 2001:db8::7"_s});
    // The same copy by IPv4 as well: listed once, by the address users type.
    f.avahi->addRemote(remote(u"wolf"_s, Inet, u"192.0.2.7"_s, 1030, u"Волк"_s));
    QTRY_COMPARE(listed(f.found), QStringList{u"Волк 192.0.2.7"_s});
    f.avahi->removeRemote(u"wolf"_s, Inet);
    QTRY_COMPARE(listed(f.found), QStringList{u"Волк 2001:db8::7"_s});
    f.avahi->removeRemote(u"wolf"_s, Inet6);
    QTRY_VERIFY(f.found.copies().isEmpty());
    QVERIFY(changes.size() >= 4);
}

void TestDiscovery::portChangeMovesTheAnnouncement() {
    Fixture f;
    QVERIFY(f.started);
    f.avahi->addRemote(remote(u"wolf"_s, Inet, u"192.0.2.7"_s, 1030));
    f.avahi->addRemote(remote(u"bear"_s, Inet, u"192.0.2.8"_s, 2000));
    f.run();
    QTRY_COMPARE(f.discovery->announcedPort(), quint16(1030));
    QTRY_COMPARE(listed(f.found), QStringList{u"wolf 192.0.2.7"_s});
    f.discovery->setPort(2000);
    QTRY_COMPARE(f.discovery->announcedPort(), quint16(2000));
    // Announced once, on the new port only.
    QCOMPARE(f.avahi->announced().size(), 1);
    QCOMPARE(f.avahi->announced().first().port, quint16(2000));
    QCOMPARE(listed(f.found), QStringList{u"bear 192.0.2.8"_s});
}

void TestDiscovery::takenNameGivesWayToTheAlternative_data() {
    QTest::addColumn<bool>("onThisComputer");
    // Another copy on this computer holds the name: the daemon refuses it at once.
    QTest::newRow("this computer") << true;
    // Another computer announces the same name: the group reports a collision.
    QTest::newRow("another computer") << false;
}

void TestDiscovery::takenNameGivesWayToTheAlternative() {
    QFETCH(bool, onThisComputer);
    Fixture f;
    QVERIFY(f.started);
    FoundCopies otherFound;
    std::unique_ptr<Discovery> other;
    if (onThisComputer) {
        other = std::make_unique<Discovery>(
            QDBusConnection::connectToBus(f.bus.address, u"other"_s),
            Discovery::Identity{u"стол-7"_s, u"0.1.0"_s, {}}, otherFound, 1030);
        other->start();
        QTRY_VERIFY(other->isAnnounced());
    } else {
        f.avahi->addRemote(remote(u"стол-7"_s, Inet, u"192.0.2.7"_s));
    }
    f.run();
    QTRY_VERIFY(f.discovery->isAnnounced());
    QCOMPARE(f.discovery->announcedName(), u"стол-7 #2"_s);
    QStringList names;
    for (const FakeAvahi::Service& s : f.avahi->announced())
        names << s.name;
    names.sort();
    QCOMPARE(names, onThisComputer ? QStringList({u"стол-7"_s, u"стол-7 #2"_s})
                                   : QStringList({u"стол-7 #2"_s}));
    other.reset();
    QDBusConnection::disconnectFromBus(u"other"_s);
}

void TestDiscovery::daemonGoingAwayAndComingBack() {
    Fixture f;
    QVERIFY(f.started);
    f.avahi->addRemote(remote(u"wolf"_s, Inet, u"192.0.2.7"_s));
    f.run();
    QTRY_VERIFY(f.discovery->isAnnounced());
    QTRY_COMPARE(f.found.copies().size(), 1);
    f.avahi->stop();
    QTRY_COMPARE(f.found.search(), Search::Unavailable);
    QVERIFY(f.found.copies().isEmpty());
    QVERIFY(!f.discovery->isAnnounced());
    // A new daemon knows nothing of the copy: it must announce itself and look again.
    QVERIFY(f.avahi->start());
    QTRY_COMPARE(f.avahi->announced().size(), 1);
    QCOMPARE(f.avahi->announced().first().name, u"стол-7"_s);
    QTRY_COMPARE(listed(f.found), QStringList{u"wolf 192.0.2.7"_s});
    QCOMPARE(f.found.search(), Search::Running);
    QTRY_VERIFY(f.discovery->isAnnounced());
}

void TestDiscovery::daemonRegisteringAgainTakesTheAnnouncementBack() {
    Fixture f;
    QVERIFY(f.started);
    f.run();
    QTRY_VERIFY(f.discovery->isAnnounced());
    // The daemon registers the computer's name anew (a clash with another computer's name):
    // what was announced is withdrawn, and announced again once it runs.
    f.avahi->setServerState(1);
    QTRY_VERIFY(f.avahi->announced().isEmpty());
    QTRY_VERIFY(!f.discovery->isAnnounced());
    f.avahi->setServerState(2);
    QTRY_COMPARE(f.avahi->announced().size(), 1);
    QTRY_VERIFY(f.discovery->isAnnounced());
}

void TestDiscovery::withoutDaemonOrBusNoSearch_data() {
    QTest::addColumn<bool>("bus");
    QTest::newRow("no avahi-daemon") << true;
    QTest::newRow("no bus") << false;
}

void TestDiscovery::withoutDaemonOrBusNoSearch() {
    QFETCH(bool, bus);
    if (!bus) {
        QTemporaryDir dir;
        FoundCopies found;
        QDBusConnection none =
            QDBusConnection::connectToBus(u"unix:path="_s + dir.filePath(u"no-bus"_s), u"nobus"_s);
        QVERIFY(!none.isConnected());
        {
            Discovery d(none, {u"стол-7"_s, u"0.1.0"_s, {}}, found, 1030);
            d.start();
            QCOMPARE(found.search(), Search::Unavailable);
        }
        QDBusConnection::disconnectFromBus(u"nobus"_s);
        return;
    }
    Fixture f(false);
    QVERIFY(f.started);
    f.run();
    QTRY_COMPARE(f.found.search(), Search::Unavailable);
    // A daemon that starts later is found, and the copy is announced.
    QVERIFY(f.avahi->start());
    QTRY_COMPARE(f.found.search(), Search::Running);
    QTRY_COMPARE(f.avahi->announced().size(), 1);
}

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
