// Two copies, each in a network of its own with its own avahi-daemon, find each other and
// connect; two copies bound to addresses of one computer list each other. The test runs in a
// network, mount and host-name namespace it makes at start (CI runs as root); the other
// computer's copy is the real program in a second one, joined by a veth pair.
#include "app/chatcopy.h"
#include "core/connectdialog.h"
#include "core/qtdialogs.h"
#include "discovery/discovery.h"
#include "support/fakedesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The other computer's copy is bound to AddressA, and its interface holds two more, one
// taken before it and one after, one lower and one higher: whichever of them the daemon
// answers with for the computer's own name, it is not the one the copy listens on.
const QString AddressA = u"10.77.0.5"_s;
const QString AddressesBesideA[] = {u"10.77.0.3"_s, u"10.77.0.7"_s};
const QString AddressB = u"10.77.0.2"_s;
// Two copies of one computer, bound to two addresses of one interface.
const QString AddressesOfOne[] = {u"10.77.1.2"_s, u"10.77.1.4"_s};
const QString SystemBus = u"unix:path=/run/dbus/system_bus_socket"_s;

// Puts this whole process in namespaces of its own; it must run before any thread exists,
// since a namespace is taken by the calling thread only. Returns why it could not.
QString enterOwnNetwork() {
    if (::geteuid() != 0)
        return u"making network namespaces needs root"_s;
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0)
        return u"cannot make namespaces: "_s + QString::fromLocal8Bit(std::strerror(errno));
    // What is mounted from here on stays in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return u"cannot make the mounts private: "_s + QString::fromLocal8Bit(std::strerror(errno));
    for (const char* dir : {"/run/dbus", "/run/avahi-daemon"}) {
        ::mkdir(dir, 0755);
        if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0)
            return u"cannot mount a tmpfs over %1: %2"_s.arg(
                QString::fromLatin1(dir), QString::fromLocal8Bit(std::strerror(errno)));
    }
    const char name[] = "tolchat-b";
    ::sethostname(name, sizeof name - 1);
    return QString();
}

QString skipReason;

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool ip(const QString& args) {
    return run(u"ip"_s, args.split(u' '));
}

// A daemon of this namespace, ended with the test.
struct Daemon {
    QProcess p;
    bool start(const QString& program, const QStringList& args) {
        // What they tell of their work is no news to the test.
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        return p.waitForStarted(5000);
    }
    ~Daemon() {
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
        p.waitForFinished();
    }
};

// This computer's bus and avahi-daemon, which goes first.
struct Daemons {
    Daemon bus, avahi;
    bool start() {
        // What the daemons of an earlier case left behind would be taken for running ones.
        for (const char* file : {"/run/dbus/system_bus_socket", "/run/dbus/pid",
                                 "/run/avahi-daemon/pid", "/run/avahi-daemon/socket"})
            QFile::remove(QString::fromLatin1(file));
        if (!bus.start(u"dbus-daemon"_s, {u"--system"_s, u"--nofork"_s}))
            return false;
        return QTest::qWaitFor([] { return QFileInfo::exists(u"/run/dbus/system_bus_socket"_s); },
                               5000) &&
               avahi.start(u"avahi-daemon"_s,
                           {u"--no-chroot"_s, u"--no-drop-root"_s, u"--no-rlimits"_s});
    }
};

// The other computer: a shell in namespaces of its own that waits for its end of the link,
// starts its bus and avahi-daemon and then the program, and ends the daemons after it.
const char OtherComputer[] = R"(
mount --make-rprivate / && mount -t tmpfs tmpfs /run/dbus && mount -t tmpfs tmpfs /run/avahi-daemon
hostname tolchat-a
ip link set lo up
echo ready
read go
ip addr add %2/24 dev vA && ip addr add %1/24 dev vA && ip addr add %3/24 dev vA || exit 3
ip link set vA up || exit 3
bus=$(dbus-daemon --system --fork --print-pid) || exit 4
avahi-daemon --no-chroot --no-drop-root --no-rlimits 2>/dev/null & avahi=$!
trap 'kill $program' TERM
"$0" --bind %1 & program=$!
wait $program
kill $avahi $bus
wait
)";

} // namespace

class TestRealAvahi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void twoComputersFindEachOtherAndConnect();
    void copiesOfOneComputerListEachOther_data();
    void copiesOfOneComputerListEachOther();

private:
    bool startOtherComputer(QProcess& other, const QTemporaryDir& top);
};

void TestRealAvahi::initTestCase() {
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    for (const QString& program : {u"avahi-daemon"_s, u"dbus-daemon"_s, u"ip"_s, u"unshare"_s})
        QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(),
                 qPrintable(program + u" is missing (scripts/install-deps.sh installs it)"_s));
    QVERIFY(ip(u"link set lo up"_s));
}

bool TestRealAvahi::startOtherComputer(QProcess& other, const QTemporaryDir& top) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& sub : {u"tmp"_s, u"data"_s, u"run"_s})
        QDir(top.path()).mkpath(sub);
    QFile::setPermissions(top.filePath(u"run"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(u"TMPDIR"_s, top.filePath(u"tmp"_s));
    env.insert(u"XDG_DATA_HOME"_s, top.filePath(u"data"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, top.filePath(u"run"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    env.remove(u"DBUS_SYSTEM_BUS_ADDRESS"_s);
    other.setProcessEnvironment(env);
    other.setWorkingDirectory(top.path());
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    other.start(
        u"unshare"_s,
        {u"--net"_s, u"--mount"_s, u"--uts"_s, u"sh"_s, u"-c"_s,
         QString::fromLatin1(OtherComputer).arg(AddressA, AddressesBesideA[0], AddressesBesideA[1]),
         QStringLiteral(TOLCHAT_BINARY)});
    if (!other.waitForReadyRead(10000) || !other.readLine().startsWith("ready"))
        return false;
    // The link between the two: one end here, the other in the other computer's network.
    const QString pid = QString::number(other.processId());
    if (!ip(u"link add vB type veth peer name vA netns "_s + pid) ||
        !ip(u"addr add "_s + AddressB + u"/24 dev vB"_s) || !ip(u"link set vB up"_s))
        return false;
    other.write("go\n");
    return true;
}

void TestRealAvahi::twoComputersFindEachOtherAndConnect() {
    Daemons daemons;
    QVERIFY(daemons.start());

    QTemporaryDir top;
    QProcess other;
    QVERIFY(startOtherComputer(other, top));
    const auto stopOther = qScopeGuard([&] {
        other.terminate();
        if (!other.waitForFinished(10000))
            other.kill();
        other.waitForFinished();
    });

    // This computer's copy, unbound, with the real dialogs.
    QtDialogs dialogs;
    FakeDesktop desktop;
    QTemporaryDir work, data, received;
    Environment env;
    env.workDir = work.path();
    env.dataDir = data.path();
    env.readme = work.filePath(u"Readme.rtf"_s);
    env.receivedDir = received.path();
    env.dialogs = &dialogs;
    env.desktop = &desktop;
    env.discoveryBus = [] { return QDBusConnection::connectToBus(SystemBus, u"system"_s); };
    auto copy = std::make_unique<ChatCopy>(env);
    const auto closeCopy = qScopeGuard([&] {
        copy.reset();
        QDBusConnection::disconnectFromBus(u"system"_s);
    });

    // Within a few seconds the other computer is found, and this one not listed.
    const auto listed = [&] {
        QStringList out;
        for (const FoundCopy& c : copy->found.copies())
            out << c.name + u' ' + c.address;
        return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList{u"tolchat-a "_s + AddressA}, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(copy->discovery->isAnnounced(), 10000);
    QCOMPARE(copy->discovery->announcedName(), u"tolchat-b"_s);

    // The other computer's daemon sees this copy too.
    const QDBusConnection otherBus = QDBusConnection::connectToBus(
        u"unix:path=/proc/%1/root/run/dbus/system_bus_socket"_s.arg(other.processId()), u"other"_s);
    QVERIFY(otherBus.isConnected());
    const auto closeOther = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"other"_s); });
    QString seenAddress;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QDBusMessage m = QDBusMessage::createMethodCall(u"org.freedesktop.Avahi"_s, u"/"_s,
                                                            u"org.freedesktop.Avahi.Server"_s,
                                                            u"ResolveService"_s);
            m << -1 << 0 << u"tolchat-b"_s << u"_tolchat._tcp"_s << u"local"_s << 0 << 0u;
            const QDBusMessage r = otherBus.call(m, QDBus::Block, 3000);
            seenAddress = r.arguments().value(7).toString();
            return seenAddress == AddressB;
        }(),
        15000);

    // "Подключиться", then Tab to the copy found and Enter on it.
    QString listedName;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<ConnectDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        poll.stop();
        d->activateWindow();
        if (QTest::qWaitForWindowActive(d) && d->list()->topLevelItemCount() == 1) {
            listedName = d->list()->topLevelItem(0)->text(0);
            QTest::keyClick(d->field(), Qt::Key_Tab);
            QTest::keyClick(d->list(), Qt::Key_Return);
        }
        if (d->isVisible())
            d->reject();
    });
    poll.start();
    copy->ChatForm->ui.SpeedButton1->click();
    QCOMPARE(listedName, u"tolchat-a"_s);
    ChatLinks& links = copy->ChatForm->links;
    QTRY_VERIFY_WITH_TIMEOUT(
        links.ClientSocket.isActive() && links.TCSock.isActive() && links.RCSock.isActive(), 10000);
    QCOMPARE(copy->ChatForm->ui.StatusBar1->text()->text(), u"Соединено с "_s + AddressA);
    QCOMPARE(links.PeerName, AddressA);
}

void TestRealAvahi::copiesOfOneComputerListEachOther_data() {
    QTest::addColumn<bool>("oneConnection");
    QTest::newRow("two programs, a bus connection each") << false;
    QTest::newRow("two copies of one process, one bus connection") << true;
}

void TestRealAvahi::copiesOfOneComputerListEachOther() {
    QFETCH(bool, oneConnection);
    // One interface holding both addresses, seen by one daemon; its other end leads nowhere.
    QVERIFY(ip(u"link add one type veth peer name nowhere"_s));
    const auto removeLink = qScopeGuard([] { ip(u"link del one"_s); });
    for (const QString& a : AddressesOfOne)
        QVERIFY(ip(u"addr add %1/24 dev one"_s.arg(a)));
    QVERIFY(ip(u"link set nowhere up"_s) && ip(u"link set one up"_s));
    Daemons daemons;
    QVERIFY(daemons.start());

    const QString connections[] = {u"first"_s, oneConnection ? u"first"_s : u"second"_s};
    const auto closeBuses = qScopeGuard([&] {
        for (const QString& c : connections)
            QDBusConnection::disconnectFromBus(c);
    });
    FoundCopies found[2];
    std::unique_ptr<Discovery> copies[2];
    // Whatever a copy listed at any time, it was never itself.
    QStringList listedSelf;
    for (int i = 0; i < 2; ++i) {
        const QDBusConnection bus = QDBusConnection::connectToBus(SystemBus, connections[i]);
        QVERIFY(bus.isConnected());
        copies[i] = std::make_unique<Discovery>(
            bus, Discovery::Identity{u"tolchat-b"_s, u"0.1.0"_s, QHostAddress(AddressesOfOne[i])},
            found[i], 1030);
        QObject::connect(&found[i], &FoundCopies::changed, [&, i] {
            for (const FoundCopy& c : found[i].copies())
                if (c.address == AddressesOfOne[i])
                    listedSelf << c.address;
        });
        copies[i]->start();
    }
    for (int i = 0; i < 2; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(copies[i]->isAnnounced(), 10000);
        QCOMPARE(copies[i]->announcedName(), u"tolchat-b (%1)"_s.arg(AddressesOfOne[i]));
    }
    // Each lists the other, at the address that one is bound to, and not itself.
    for (int i = 0; i < 2; ++i) {
        const QList<FoundCopy> other{{u"tolchat-b"_s, AddressesOfOne[1 - i]}};
        QTRY_COMPARE_WITH_TIMEOUT(found[i].copies(), other, 15000);
    }
    QCOMPARE(listedSelf, QStringList());
}

int main(int argc, char** argv) {
    skipReason = enterOwnNetwork();
    QApplication app(argc, argv);
    TestRealAvahi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_realavahi.moc"
