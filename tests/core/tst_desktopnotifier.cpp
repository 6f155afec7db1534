// Notices through the notification service, on a private bus with a stand-in service.
#include "core/desktopnotifier.h"
#include "support/privatebus.h"

#include <QDBusConnection>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stands in for the desktop's notification service and records every notice it is asked for.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        uint replaces;
        QString icon, summary, body;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;
    uint lastId = 41;

    QStringList bodies() const {
        QStringList out;
        for (const Call& c : calls)
            out.append(c.body);
        return out;
    }

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(actions);
        calls.append({app, replaces, icon, summary, body, hints, timeout});
        return replaces ? replaces : ++lastId;
    }
};

// The bus, the service's connection (with or without the service on it) and the notifier's.
struct Fixture {
    PrivateBus bus;
    FakeNotifications service;
    std::unique_ptr<DesktopNotifier> notifier;
    bool started = false;

    explicit Fixture(bool withService = true) {
        if (!bus.start())
            return;
        if (withService && !offerService())
            return;
        notifier = std::make_unique<DesktopNotifier>(
            QDBusConnection::connectToBus(bus.address, u"notifier"_s));
        started = true;
    }
    bool offerService() {
        QDBusConnection c = QDBusConnection::connectToBus(bus.address, u"service"_s);
        return c.registerObject(QString::fromLatin1(DesktopNotifier::Path), &service,
                                QDBusConnection::ExportAllSlots) &&
               c.registerService(QString::fromLatin1(DesktopNotifier::Service));
    }
    ~Fixture() {
        notifier.reset();
        QDBusConnection::disconnectFromBus(u"notifier"_s);
        QDBusConnection::disconnectFromBus(u"service"_s);
    }
};

} // namespace

class TestDesktopNotifier : public QObject {
    Q_OBJECT
private slots:
    void noticeReachesTheService_data();
    void noticeReachesTheService();
    void noticesReplaceOneAnother();
    void noServiceShowsNothingAndSaysNothing();
    void noBusShowsNothingAndSaysNothing();
};

void TestDesktopNotifier::noticeReachesTheService_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("cyrillic") << u"Привет, как дела?"_s << u"Привет, как дела?"_s;
    // The service may read markup in the body; the peer's text must not become markup.
    QTest::newRow("markup") << u"<b>a & b</b>"_s << u"&lt;b&gt;a &amp; b&lt;/b&gt;"_s;
}

void TestDesktopNotifier::noticeReachesTheService() {
    QFETCH(QString, body);
    QFETCH(QString, shown);
    Fixture f;
    QVERIFY2(f.started, "dbus-daemon did not start (scripts/install-deps.sh installs it)");
    f.notifier->notify(u"192.168.0.7"_s, body);
    QTRY_COMPARE(f.service.calls.size(), 1);
    const FakeNotifications::Call& c = f.service.calls.first();
    QCOMPARE(c.app, u"Tolchat"_s);
    QCOMPARE(c.summary, u"192.168.0.7"_s);
    QCOMPARE(c.body, shown);
    QCOMPARE(c.replaces, 0u);
    QCOMPARE(c.icon, u"org.tolchat.tolchat"_s);
    QCOMPARE(c.hints.value(u"desktop-entry"_s).toString(), u"org.tolchat.tolchat"_s);
    QCOMPARE(c.timeout, -1);
}

void TestDesktopNotifier::noticesReplaceOneAnother() {
    Fixture f;
    QVERIFY(f.started);
    f.notifier->notify(u"peer"_s, u"one"_s);
    QTRY_VERIFY(!f.notifier->isWaiting());
    f.notifier->notify(u"peer"_s, u"two"_s);
    QTRY_VERIFY(!f.notifier->isWaiting());
    // A burst: while the first call is out, the newer notices replace one another.
    f.notifier->notify(u"peer"_s, u"three"_s);
    f.notifier->notify(u"peer"_s, u"four"_s);
    f.notifier->notify(u"peer"_s, u"five"_s);
    QTRY_VERIFY(!f.notifier->isWaiting());
    QCOMPARE(f.service.bodies(), QStringList({u"one"_s, u"two"_s, u"three"_s, u"five"_s}));
    // One notice on the screen, updated in place.
    const uint first = 42;
    for (qsizetype i = 1; i < f.service.calls.size(); ++i)
        QCOMPARE(f.service.calls[i].replaces, first);
}

void TestDesktopNotifier::noServiceShowsNothingAndSaysNothing() {
    Fixture f(false);
    QVERIFY(f.started);
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    f.notifier->notify(u"peer"_s, u"lost"_s);
    QTRY_VERIFY(!f.notifier->isWaiting());
    // A service that starts later shows the next notice.
    QVERIFY(f.offerService());
    f.notifier->notify(u"peer"_s, u"shown"_s);
    QTRY_COMPARE(f.service.bodies(), QStringList{u"shown"_s});
    QCOMPARE(f.service.calls.first().replaces, 0u);
}

void TestDesktopNotifier::noBusShowsNothingAndSaysNothing() {
    QTemporaryDir dir;
    QDBusConnection none =
        QDBusConnection::connectToBus(u"unix:path="_s + dir.filePath(u"no-bus"_s), u"nobus"_s);
    QVERIFY(!none.isConnected());
    QTest::failOnWarning(QRegularExpression(u".*"_s));
    {
        DesktopNotifier notifier(none);
        notifier.notify(u"peer"_s, u"text"_s);
        QVERIFY(!notifier.isWaiting());
    }
    QDBusConnection::disconnectFromBus(u"nobus"_s);
}

QTEST_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
