// Announcing and finding copies, against a stand-in for avahi-daemon on a private bus.
#include "discovery/discovery.h"
#include "support/fakeavahi.h"
#include "support/privatebus.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using Search = FoundCopies::Search;

constexpr int Inet = 0, Inet6 = 1;
constexpr uint NoReverse = 16; // the computer's own address has its reverse entry already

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
    // Another copy of this computer, on a connection of its own unless told otherwise.
    QString peerConnection = u"peer"_s;
    FoundCopies peerFound;
    std::unique_ptr<Discovery> peer;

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
    void runPeer(const QString& host, const QHostAddress& bind = {}, quint16 port = 1030) {
        peer = std::make_unique<Discovery>(
            QDBusConnection::connectToBus(bus.address, peerConnection),
            Discovery::Identity{host, u"0.1.0"_s, bind}, peerFound, port);
        peer->start();
    }
    ~Fixture() {
        discovery.reset();
        peer.reset();
        QDBusConnection::disconnectFromBus(connection);
        QDBusConnection::disconnectFromBus(peerConnection);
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
    void copiesOfOneComputerListEachOther_data();
    void copiesOfOneComputerListEachOther();
    void takenNameGivesWayToTheAlternative_data();
    void takenNameGivesWayToTheAlternative();
    void takenHostNameGivesWayToTheAlternative_data();
    void takenHostNameGivesWayToTheAlternative();
    void refusedAddressLeavesTheComputersName();
    void daemonGoingAwayAndComingBack_data();
    void daemonGoingAwayAndComingBack();
    void daemonRegisteringAgainTakesTheAnnouncementBack_data();
    void daemonRegisteringAgainTakesTheAnnouncementBack();
    void withoutDaemonOrBusNoSearch_data();
    void withoutDaemonOrBusNoSearch();
};

void TestDiscovery::announcesNameVersionAndPort_data() {
    QTest::addColumn<QHostAddress>("bind");
    QTest::addColumn<int>("interface");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("name");
    // The address published under a host name of the copy's own (none: the computer's own
    // addresses serve), and the one another copy dials.
    QTest::addColumn<QString>("published");
    QTest::addColumn<QString>("dialled");
    // The computer's name; the first label of the published host name, before its tag; the
    // name in the TXT record, and the one the peer lists.
    QTest::addColumn<QString>("computer");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");
    const QString desk = u"стол-7"_s;
    QTest::newRow("every address") << QHostAddress() << -1 << -1 << desk << QString()
                                   << u"192.0.2.1"_s << desk << QString() << desk << desk;
    const QHostAddress v4(u"127.0.0.1"_s), v6(u"::1"_s);
    QTest::newRow("bound to IPv4")
        << v4 << indexOf(v4) << Inet << u"стол-7 (127.0.0.1)"_s << u"127.0.0.1"_s << u"127.0.0.1"_s
        << desk << desk << desk << desk;
    QTest::newRow("bound to IPv6") << v6 << indexOf(v6) << Inet6 << u"стол-7 (::1)"_s << u"::1"_s
                                   << u"::1"_s << desk << desk << desk << desk;
    // On the loopback's network, though not one of its addresses.
    QTest::newRow("bound in a network")
        << QHostAddress(u"127.0.0.2"_s) << indexOf(v4) << Inet << u"стол-7 (127.0.0.2)"_s
        << u"127.0.0.2"_s << u"127.0.0.2"_s << desk << desk << desk << desk;
    // A link-local address names its interface, whatever the interface holds; the daemon
    // takes it without the scope, and the peer dials it through the interface it came by.
    QTest::newRow("link-local") << QHostAddress(u"fe80::7%lo"_s) << indexOf(v4) << Inet6
                                << u"стол-7 (fe80::7%lo)"_s << u"fe80::7"_s << u"fe80::7%lo"_s
                                << desk << desk << desk << desk;
    // Long names are cut to the bytes a DNS label or a TXT entry holds, between characters:
    // four bytes and two UTF-16 units each here,
    const QString fox = u"\U0001F98A"_s;
    QTest::newRow("a name of emoji")
        << v4 << indexOf(v4) << Inet << fox.repeated(12) + u" (127.0.0.1)"_s << u"127.0.0.1"_s
        << u"127.0.0.1"_s << fox.repeated(30) << fox.repeated(13) << fox.repeated(30)
        << fox.repeated(30);
    // and two bytes each, with one-byte ones between.
    const QString office = u"бухгалтерия-главного-офиса-на-третьем-этаже"_s;
    const QString offices = QStringList{office, office, office}.join(u' ');
    QTest::newRow("a Cyrillic name past the limits")
        << v6 << indexOf(v6) << Inet6 << u"бухгалтерия-главного-офиса-на- (::1)"_s << u"::1"_s
        << u"::1"_s << offices << u"бухгалтерия-главного-офиса-н"_s
        << office + u' ' + office + u" бухгалтерия-главно"_s
        << office + u' ' + u"бухгалтерия-главног"_s;
}

void TestDiscovery::announcesNameVersionAndPort() {
    QFETCH(QHostAddress, bind);
    QFETCH(int, interface);
    QFETCH(int, protocol);
    QFETCH(QString, name);
    QFETCH(QString, published);
    QFETCH(QString, dialled);
    QFETCH(QString, computer);
    QFETCH(QString, label);
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    Fixture f;
    QVERIFY2(f.started, "dbus-daemon did not start (scripts/install-deps.sh installs it)");
    f.run(bind, 1030, computer);
    QTRY_COMPARE(f.avahi->announced().size(), 1);
    const FakeAvahi::Service s = f.avahi->announced().first();
    QCOMPARE(s.type, u"_tolchat._tcp"_s);
    QCOMPARE(s.name, name);
    QCOMPARE(s.port, quint16(1030));
    QCOMPARE(s.txt, QByteArrayList({"host=" + sent.toUtf8(), "version=0.1.0"}));
    QCOMPARE(s.interface, interface);
    QCOMPARE(s.protocol, protocol);
    QTRY_VERIFY(f.discovery->isAnnounced());
    QCOMPARE(f.discovery->announcedName(), name);
    QCOMPARE(f.found.search(), Search::Running);

    const QList<FakeAvahi::Address> addresses = f.avahi->addresses();
    if (published.isEmpty()) {
        QVERIFY(addresses.isEmpty());
        QVERIFY(s.host.isEmpty());
        QVERIFY(f.discovery->announcedHost().isEmpty());
    } else {
        QCOMPARE(addresses.size(), 1);
        const FakeAvahi::Address a = addresses.first();
        QVERIFY2(
            QRegularExpression(u"^%1-[0-9a-f]{4}\\.local$"_s.arg(label)).match(a.name).hasMatch(),
            qPrintable(a.name));
        QCOMPARE(a.address, published);
        QCOMPARE(a.interface, interface);
        QCOMPARE(a.protocol, protocol);
        QCOMPARE(a.flags, NoReverse);
        QCOMPARE(s.host, a.name);
        QCOMPARE(f.discovery->announcedHost(), a.name);
    }
    // Another copy finds it at the address it is bound to.
    f.runPeer(u"Волк"_s);
    QTRY_COMPARE(listed(f.peerFound), QStringList{shown + u' ' + dialled});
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

void TestDiscovery::copiesOfOneComputerListEachOther_data() {
    QTest::addColumn<bool>("oneConnection");
    QTest::newRow("two programs, a bus connection each") << false;
    // The daemon says both are "our own" to either browser.
    QTest::newRow("two copies of one process, one bus connection") << true;
}

void TestDiscovery::copiesOfOneComputerListEachOther() {
    QFETCH(bool, oneConnection);
    Fixture f;
    QVERIFY(f.started);
    if (oneConnection)
        f.peerConnection = f.connection;
    f.run(QHostAddress(u"127.0.0.1"_s));
    f.runPeer(u"стол-7"_s, QHostAddress(u"127.0.0.2"_s));
    QTRY_VERIFY(f.discovery->isAnnounced() && f.peer->isAnnounced());
    QTRY_COMPARE(listed(f.found), QStringList{u"стол-7 127.0.0.2"_s});
    QTRY_COMPARE(listed(f.peerFound), QStringList{u"стол-7 127.0.0.1"_s});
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

void TestDiscovery::takenHostNameGivesWayToTheAlternative_data() {
    QTest::addColumn<bool>("onThisComputer");
    // Another copy here is bound to the same address: the daemon refuses the name at once.
    QTest::newRow("this computer") << true;
    // Another computer claims the name once the copy is announced: the group collides.
    QTest::newRow("another computer") << false;
}

void TestDiscovery::takenHostNameGivesWayToTheAlternative() {
    QFETCH(bool, onThisComputer);
    Fixture f;
    QVERIFY(f.started);
    const QHostAddress bind(u"127.0.0.1"_s);
    QString taken;
    if (onThisComputer) {
        f.runPeer(u"стол-7"_s, bind, 2000);
        QTRY_VERIFY(f.peer->isAnnounced());
        taken = f.peer->announcedHost();
        f.run(bind);
    } else {
        f.run(bind);
        QTRY_VERIFY(f.discovery->isAnnounced());
        taken = f.discovery->announcedHost();
        f.avahi->addRemoteHost(taken);
    }
    QVERIFY(taken.endsWith(u".local"_s));
    const QString alternative = taken.chopped(6) + u"-2.local"_s;
    QTRY_COMPARE(f.discovery->announcedHost(), alternative);
    // The service name gives way with it: here it was taken too, and there the daemon did
    // not say which of the two another computer holds.
    QCOMPARE(f.discovery->announcedName(), u"стол-7 (127.0.0.1) #2"_s);
    QStringList hosts, expected{alternative};
    for (const FakeAvahi::Address& a : f.avahi->addresses())
        hosts << a.name;
    if (onThisComputer)
        expected << taken;
    hosts.sort();
    expected.sort();
    QCOMPARE(hosts, expected);
    // Found by the others under the new name, at the same address.
    FakeAvahi::Service s;
    for (const FakeAvahi::Service& each : f.avahi->announced())
        if (each.name == f.discovery->announcedName())
            s = each;
    QCOMPARE(s.host, alternative);
}

void TestDiscovery::refusedAddressLeavesTheComputersName() {
    Fixture f;
    QVERIFY(f.started);
    f.avahi->addressError = u"org.freedesktop.Avahi.NotPermittedError"_s;
    f.run(QHostAddress(u"127.0.0.1"_s));
    // Announced all the same, on the computer's own name and so at its own address.
    QTRY_VERIFY(f.discovery->isAnnounced());
    QCOMPARE(f.discovery->announcedName(), u"стол-7 (127.0.0.1)"_s);
    QVERIFY(f.discovery->announcedHost().isEmpty());
    QVERIFY(f.avahi->addresses().isEmpty());
    QCOMPARE(f.avahi->announced().size(), 1);
    QVERIFY(f.avahi->announced().first().host.isEmpty());
    f.runPeer(u"Волк"_s);
    QTRY_COMPARE(listed(f.peerFound), QStringList{u"стол-7 "_s + f.avahi->ownAddress});
}

void TestDiscovery::daemonGoingAwayAndComingBack_data() {
    QTest::addColumn<QHostAddress>("bind");
    QTest::newRow("every address") << QHostAddress();
    QTest::newRow("bound") << QHostAddress(u"127.0.0.1"_s);
}

void TestDiscovery::daemonGoingAwayAndComingBack() {
    QFETCH(QHostAddress, bind);
    Fixture f;
    QVERIFY(f.started);
    FakeAvahi::Service wolf = remote(u"wolf"_s, Inet, u"192.0.2.7"_s);
    if (!bind.isNull())
        wolf.interface = indexOf(bind); // a bound copy looks on its own interface only
    f.avahi->addRemote(wolf);
    f.run(bind);
    QTRY_VERIFY(f.discovery->isAnnounced());
    const QString name = f.discovery->announcedName();
    const QString host = f.discovery->announcedHost();
    QTRY_COMPARE(f.found.copies().size(), 1);
    f.avahi->stop();
    QTRY_COMPARE(f.found.search(), Search::Unavailable);
    QVERIFY(f.found.copies().isEmpty());
    QVERIFY(!f.discovery->isAnnounced());
    // A new daemon knows nothing of the copy: it must announce itself (and publish its
    // address) and look again.
    QVERIFY(f.avahi->start());
    QTRY_COMPARE(f.avahi->announced().size(), 1);
    QCOMPARE(f.avahi->announced().first().name, name);
    QCOMPARE(f.avahi->announced().first().host, host);
    QTRY_COMPARE(listed(f.found), QStringList{u"wolf 192.0.2.7"_s});
    QCOMPARE(f.found.search(), Search::Running);
    QTRY_VERIFY(f.discovery->isAnnounced());
    QCOMPARE(f.avahi->addresses().size(), bind.isNull() ? 0 : 1);
    QCOMPARE(f.discovery->announcedHost(), host);
}

void TestDiscovery::daemonRegisteringAgainTakesTheAnnouncementBack_data() {
    daemonGoingAwayAndComingBack_data();
}

void TestDiscovery::daemonRegisteringAgainTakesTheAnnouncementBack() {
    QFETCH(QHostAddress, bind);
    Fixture f;
    QVERIFY(f.started);
    f.run(bind);
    QTRY_VERIFY(f.discovery->isAnnounced());
    // The daemon registers the computer's name anew (a clash with another computer's name):
    // what was announced is withdrawn, and announced again once it runs.
    f.avahi->setServerState(1);
    QTRY_VERIFY(f.avahi->announced().isEmpty());
    QVERIFY(f.avahi->addresses().isEmpty());
    QTRY_VERIFY(!f.discovery->isAnnounced());
    f.avahi->setServerState(2);
    QTRY_COMPARE(f.avahi->announced().size(), 1);
    QTRY_VERIFY(f.discovery->isAnnounced());
    QCOMPARE(f.avahi->addresses().size(), bind.isNull() ? 0 : 1);
    QCOMPARE(f.avahi->announced().first().host, f.discovery->announcedHost());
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
