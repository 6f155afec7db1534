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
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;
    uint lastId = 41;
    QStringList capabilities{u"body"_s, u"actions"_s};
    int capabilityQueries = 0;

    QStringList bodies() const {
        QStringList out;
        for (const Call& c : calls)
            out.append(c.body);
        return out;
    }

signals:
    // What the service says when the user clicks a notice's button, or the notice goes.
    void ActionInvoked(uint id, const QString& key);
    void NotificationClosed(uint id, uint reason);

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        calls.append({app, replaces, icon, summary, body, actions, hints, timeout});
        return replaces ? replaces : ++lastId;
    }
    QStringList GetCapabilities() {
        ++capabilityQueries;
        return capabilities;
    }
};

// The bus, the service's connection (with or without the service on it) and the notifier's.
struct Fixture {
    PrivateBus bus;
    FakeNotifications service;
    std::unique_ptr<DesktopNotifier> notifier;
    bool started = false;

    explicit Fixture(bool withService = true,
                     QStringList capabilities = {u"body"_s, u"actions"_s}) {
        service.capabilities = std::move(capabilities);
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
                                QDBusConnection::ExportAllSlots |
                                    QDBusConnection::ExportAllSignals) &&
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
    void buttonWhereTheServiceHasThem_data();
    void buttonWhereTheServiceHasThem();
    void clickedButtonRunsItsAction();
    void replacedNoticeTakesTheNewButton();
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

void TestDesktopNotifier::buttonWhereTheServiceHasThem_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("actions");
    const QString key = QString::fromLatin1(DesktopNotifier::ActionKey);
    QTest::newRow("buttons") << QStringList{u"body"_s, u"actions"_s} << u"Открыть"_s
                             << QStringList{key, u"Открыть"_s};
    QTest::newRow("no buttons") << QStringList{u"body"_s} << u"Открыть"_s << QStringList();
    QTest::newRow("nothing to offer") << QStringList{u"actions"_s} << QString() << QStringList();
}

void TestDesktopNotifier::buttonWhereTheServiceHasThem() {
    QFETCH(QStringList, capabilities);
    QFETCH(QString, label);
    QFETCH(QStringList, actions);
    Fixture f(true, capabilities);
    QVERIFY(f.started);
    f.notifier->notify(u"peer"_s, u"one"_s, label, [] {});
    QTRY_COMPARE(f.service.calls.size(), 1);
    QCOMPARE(f.service.calls.first().actions, actions);
    f.notifier->notify(u"peer"_s, u"two"_s, label, [] {});
    QTRY_COMPARE(f.service.calls.size(), 2);
    QCOMPARE(f.service.calls.last().actions, actions);
    // The service is asked once what it can do.
    QCOMPARE(f.service.capabilityQueries, 1);
}

void TestDesktopNotifier::clickedButtonRunsItsAction() {
    Fixture f;
    QVERIFY(f.started);
    const QString key = QString::fromLatin1(DesktopNotifier::ActionKey);
    QStringList ran;
    f.notifier->notify(u"peer"_s, u"text"_s, u"Открыть"_s, [&] { ran << u"open"_s; });
    QTRY_COMPARE(f.service.calls.size(), 1);
    QTRY_VERIFY(!f.notifier->isWaiting());
    const uint id = f.service.lastId;
    // Signals from the service arrive in order: when the last one has run, the ones before it
    // have been handled.
    emit f.service.ActionInvoked(id + 1, key); // another program's notice
    emit f.service.ActionInvoked(id, u"default"_s);
    emit f.service.ActionInvoked(id, key);
    QTRY_COMPARE(ran, QStringList{u"open"_s});

    // Once the notice is gone its button is forgotten, and the next notice is a new one.
    emit f.service.NotificationClosed(id, 2);
    QTRY_COMPARE(f.notifier->actionsKept(), 0);
    emit f.service.ActionInvoked(id, key);
    f.notifier->notify(u"peer"_s, u"more"_s, u"Открыть"_s, [&] { ran << u"open again"_s; });
    QTRY_COMPARE(f.service.calls.size(), 2);
    QCOMPARE(f.service.calls.last().replaces, 0u);
    QTRY_VERIFY(!f.notifier->isWaiting());
    emit f.service.ActionInvoked(f.service.lastId, key);
    QTRY_COMPARE(ran, (QStringList{u"open"_s, u"open again"_s}));
}

// A file after a text replaces its notice, and the button with it.
void TestDesktopNotifier::replacedNoticeTakesTheNewButton() {
    Fixture f;
    QVERIFY(f.started);
    const QString key = QString::fromLatin1(DesktopNotifier::ActionKey);
    QStringList ran;
    f.notifier->notify(u"peer"_s, u"text"_s, u"Открыть"_s, [&] { ran << u"open"_s; });
    QTRY_VERIFY(f.service.calls.size() == 1 && !f.notifier->isWaiting());
    f.notifier->notify(u"peer"_s, u"Получен файл a.txt"_s, u"Сохранить..."_s,
                       [&] { ran << u"save"_s; });
    QTRY_VERIFY(f.service.calls.size() == 2 && !f.notifier->isWaiting());
    emit f.service.ActionInvoked(f.service.lastId, key);
    QTRY_COMPARE(ran, QStringList{u"save"_s});
    // And a notice without a button leaves none behind.
    f.notifier->notify(u"peer"_s, u"plain"_s);
    QTRY_VERIFY(f.service.calls.size() == 3 && !f.notifier->isWaiting());
    QCOMPARE(f.service.calls.last().actions, QStringList());
    QCOMPARE(f.notifier->actionsKept(), 0);
}

QTEST_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
