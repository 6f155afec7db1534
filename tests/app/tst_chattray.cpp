// The panel icon: its state from the chat link and the user's return to the main window, its
// tooltip, and its menu.
#include "twocopies.h"

#include "app/chattray.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

using State = TrayState::State;

namespace {

// Plays `events` on a fresh state: "up PEER" (the chat is up with PEER), "down", "text" (it
// arrives while the user is elsewhere), "seen" (it arrives in the active main window), "back"
// (the user comes back to the main window).
TrayState play(const QStringList& events) {
    TrayState s;
    for (const QString& e : events) {
        if (e.startsWith(u"up "_s))
            s.chatChanged(e.mid(3));
        else if (e == u"down"_s)
            s.chatChanged(QString());
        else if (e == u"text"_s || e == u"seen"_s)
            s.textArrived(e == u"seen"_s);
        else if (e == u"back"_s)
            s.mainWindowActivated();
        else
            qFatal("unknown event");
    }
    return s;
}

bool activate(QWidget& w) {
    w.show();
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

} // namespace

class TestChatTray : public QObject {
    Q_OBJECT
private slots:
    void stateFollowsEvents_data();
    void stateFollowsEvents();
    void iconShowsTheState();
    void followsTheLinksAndTheWindow();
    void menuPresentsWindows_data();
    void menuPresentsWindows();
    void quitEndsTheProgram();
};

void TestChatTray::stateFollowsEvents_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("toolTip");
    const QString waiting = u"Tolchat: ожидание соединения"_s;
    QTest::newRow("at start") << QStringList() << State::Waiting << waiting;
    QTest::newRow("chat up") << QStringList{u"up fd00::2"_s} << State::Connected
                             << u"Tolchat: соединено с fd00::2"_s;
    QTest::newRow("chat over") << QStringList{u"up fd00::2"_s, u"down"_s} << State::Waiting
                               << waiting;
    QTest::newRow("text elsewhere") << QStringList{u"up peer-pc"_s, u"text"_s} << State::Unread
                                    << u"Tolchat: новое сообщение от peer-pc"_s;
    QTest::newRow("text in the window") << QStringList{u"up peer-pc"_s, u"seen"_s}
                                        << State::Connected << u"Tolchat: соединено с peer-pc"_s;
    QTest::newRow("a seen text keeps the unread one")
        << QStringList{u"up peer-pc"_s, u"text"_s, u"seen"_s} << State::Unread
        << u"Tolchat: новое сообщение от peer-pc"_s;
    QTest::newRow("back in the window") << QStringList{u"up peer-pc"_s, u"text"_s, u"back"_s}
                                        << State::Connected << u"Tolchat: соединено с peer-pc"_s;
    // The chat may end before the user reads what came: the text stays unread, and so does
    // the name of who sent it.
    QTest::newRow("unread after the chat")
        << QStringList{u"up peer-pc"_s, u"text"_s, u"down"_s} << State::Unread
        << u"Tolchat: новое сообщение от peer-pc"_s;
    QTest::newRow("read after the chat")
        << QStringList{u"up peer-pc"_s, u"text"_s, u"down"_s, u"back"_s} << State::Waiting
        << waiting;
    QTest::newRow("unread, then another peer")
        << QStringList{u"up one"_s, u"text"_s, u"down"_s, u"up two"_s} << State::Unread
        << u"Tolchat: новое сообщение от one"_s;
    QTest::newRow("back without a text")
        << QStringList{u"up one"_s, u"back"_s} << State::Connected << u"Tolchat: соединено с one"_s;
}

void TestChatTray::stateFollowsEvents() {
    QFETCH(QStringList, events);
    QFETCH(State, state);
    QFETCH(QString, toolTip);
    const TrayState s = play(events);
    QCOMPARE(s.state(), state);
    QCOMPARE(s.toolTip(), toolTip);
}

// Each state has a picture of its own, and the icon shows the state's picture and tooltip.
void TestChatTray::iconShowsTheState() {
    ChatTray tray({}, true);
    QVERIFY(tray.icon());
    const auto key = [&](State s) { return tray.picture(s).pixmap(22).toImage(); };
    QVERIFY(key(State::Waiting) != key(State::Connected));
    QVERIFY(key(State::Unread) != key(State::Connected));
    QVERIFY(key(State::Unread) != key(State::Waiting));
    QCOMPARE(tray.icon()->toolTip(), u"Tolchat: ожидание соединения"_s);
    QCOMPARE(tray.icon()->icon().pixmap(22).toImage(), key(State::Waiting));
    QCOMPARE(tray.icon()->contextMenu(), tray.menu());
    tray.state.chatChanged(u"fd00::2"_s);
    tray.state.textArrived(false);
    tray.refresh();
    QCOMPARE(tray.icon()->toolTip(), u"Tolchat: новое сообщение от fd00::2"_s);
    QCOMPARE(tray.icon()->icon().pixmap(22).toImage(), key(State::Unread));
    QStringList texts;
    for (QAction* a : tray.menu()->actions())
        if (!a->isSeparator())
            texts << a->text();
    QCOMPARE(texts, (QStringList{u"Показать"_s, u"Обмен файлами"_s, u"Выход"_s}));
}

void TestChatTray::followsTheLinksAndTheWindow() {
    TwoCopies t;
    const TrayState& a = t.a.copy->tray->state;
    const TrayState& b = t.b.copy->tray->state;
    QCOMPARE(b.state(), State::Waiting);
    QVERIFY(t.connect());
    QTRY_COMPARE(a.toolTip(), u"Tolchat: соединено с "_s + t.b.address.toString());
    QTRY_COMPARE(b.toolTip(), u"Tolchat: соединено с "_s + t.a.address.toString());

    // b's user is in a's window (another program, as far as b is concerned).
    t.b.form().show();
    QVERIFY(activate(t.a.form()));
    t.a.links().sendChat(u"привет"_s);
    QTRY_COMPARE(b.state(), State::Unread);
    QCOMPARE(b.toolTip(), u"Tolchat: новое сообщение от "_s + t.a.address.toString());
    // The file window is not where the text is read.
    QVERIFY(activate(t.b.files()));
    QCOMPARE(b.state(), State::Unread);
    QVERIFY(activate(t.b.form()));
    QCOMPARE(b.state(), State::Connected);
    // Read where it arrives, it is never unread.
    t.a.links().sendChat(u"ещё"_s);
    QTRY_COMPARE(t.b.form().ui.Memo2->toPlainText(), u"привет\nещё"_s);
    QCOMPARE(b.state(), State::Connected);

    t.b.form().ui.SpeedButton2->click();
    QTRY_COMPARE(a.state(), State::Waiting);
    QTRY_COMPARE(b.state(), State::Waiting);
}

void TestChatTray::menuPresentsWindows_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("fileWindow");
    QTest::newRow("Показать") << u"Показать"_s << false;
    QTest::newRow("Обмен файлами") << u"Обмен файлами"_s << true;
}

// Hidden or minimised, the window comes up and takes the keyboard: the user asked for it.
void TestChatTray::menuPresentsWindows() {
    QFETCH(QString, item);
    QFETCH(bool, fileWindow);
    TestCopy c(1);
    QWidget other;
    QWidget& wanted = fileWindow ? static_cast<QWidget&>(c.files()) : c.form();
    c.form().show();
    c.form().showMinimized();
    QVERIFY(activate(other));
    QAction* action = nullptr;
    for (QAction* a : c.copy->tray->menu()->actions())
        if (a->text() == item)
            action = a;
    QVERIFY(action);
    action->trigger();
    QVERIFY(QTest::qWaitForWindowActive(&wanted));
    QVERIFY(!(wanted.windowState() & Qt::WindowMinimized));
    QVERIFY(c.dialogs.errors().isEmpty());
}

// "Выход" ends the program as closing the window does, the file window shown or not.
void TestChatTray::quitEndsTheProgram() {
    TestCopy c(1);
    c.form().show();
    c.files().show();
    QVERIFY(QTest::qWaitForWindowExposed(&c.files()));
    // Should the loop not end, this ends it with a failure.
    QTimer::singleShot(0, c.copy->tray->quitAction(), &QAction::trigger);
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!c.form().isVisible());
}

QTEST_MAIN(TestChatTray)
#include "tst_chattray.moc"
