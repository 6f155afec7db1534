// Two copies under a real X server and window manager: what arrives from the peer while the
// user works in another program leaves the keyboard there and marks our window urgent.
#include "support/filehelpers.h"
#include "support/xsession.h"
#include "twocopies.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>

using namespace Qt::Literals::StringLiterals;

namespace {

XSession* session = nullptr;

bool demandsAttention(const QWidget& window) {
    return session->property(window.winId(), u"_NET_WM_STATE"_s)
        .contains(u"_NET_WM_STATE_DEMANDS_ATTENTION"_s);
}

QStringList lines(const QPlainTextEdit* memo) {
    const QString all = memo->toPlainText();
    return all.isEmpty() ? QStringList() : all.split(u'\n');
}

} // namespace

class TestWindowManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void arrivalLeavesTheKeyboardInTheOtherProgram_data();
    void arrivalLeavesTheKeyboardInTheOtherProgram();
    void guideKeepsItsTitleBarOnTheScreen();
};

void TestWindowManager::initTestCase() {
    if (!session->ready())
        QSKIP(qPrintable(u"needs "_s + session->missing().join(u", "_s)));
    QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
}

void TestWindowManager::arrivalLeavesTheKeyboardInTheOtherProgram_data() {
    QTest::addColumn<bool>("file");
    QTest::newRow("a line") << false;
    QTest::newRow("a file") << true;
}

void TestWindowManager::arrivalLeavesTheKeyboardInTheOtherProgram() {
    QFETCH(bool, file);
    TwoCopies t;
    t.a.desktop.alertsReachTheWindowSystem = true;
    QVERIFY(t.connect());
    TChatForm& a = t.a.form();
    TChatForm& b = t.b.form();
    a.move(0, 0);
    b.move(500, 300);
    a.show();
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    // The user types in the other copy, which stands for any other program.
    b.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&b));
    b.ui.Memo1->setFocus();
    QTRY_COMPARE(session->activeWindow(), quintptr(b.winId()));
    QVERIFY(!demandsAttention(a));

    QWidget* marked = &a;
    if (file) {
        QTemporaryDir dir;
        writeFile(dir.filePath(u"отчёт.txt"_s), "report"_ba);
        t.b.dialogs.queue({true, dir.filePath(u"отчёт.txt"_s), {}, {}});
        t.b.files().ui.Search->click();
        t.b.files().ui.BSend->click();
        QTRY_VERIFY(t.a.files().ui.BSave->isEnabled());
        QVERIFY(t.a.files().isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&t.a.files()));
        marked = &t.a.files();
    } else {
        QTest::keyClicks(b.ui.Memo1, u"hello"_s);
        QTest::keyClick(b.ui.Memo1, Qt::Key_Return);
        QTRY_COMPARE(lines(a.ui.Memo2), QStringList{u"hello"_s});
    }
    QTRY_VERIFY(demandsAttention(*marked));
    // The mark came through the window manager after anything a raise would have asked of
    // it; a focus change that was asked for shows within this wait.
    QVERIFY(!QTest::qWaitFor([&] { return session->activeWindow() != quintptr(b.winId()); }, 1000));
    QCOMPARE(QApplication::activeWindow(), &b);
    QCOMPARE(QApplication::focusWidget(), b.ui.Memo1);
    QCOMPARE(t.a.desktop.alerts, QList<QWidget*>{marked});

    // Coming to the window takes the mark away.
    marked->activateWindow();
    QTRY_COMPARE(session->activeWindow(), quintptr(marked->winId()));
    QTRY_VERIFY(!demandsAttention(*marked));
}

// The guide is centred on the main window and kept on the screen. The window manager's frame
// counts: with the main window in the screen's corner, a guide placed by its inside alone
// would have its title bar above the screen, where no one can take hold of it.
void TestWindowManager::guideKeepsItsTitleBarOnTheScreen() {
    TestCopy c(3);
    c.desktop.openSucceeds = false;
    c.form().move(0, 0);
    c.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&c.form()));
    c.form().ui.SpeedButton4->click();
    auto* guide = c.form().findChild<QTextBrowser*>(u"guide"_s);
    QVERIFY(guide);
    QVERIFY(QTest::qWaitForWindowExposed(guide));
    // The frame is known once the window manager has put one round the window.
    QTRY_VERIFY(guide->frameGeometry() != guide->geometry());
    const QRect screen = guide->screen()->availableGeometry();
    QVERIFY2(screen.contains(guide->frameGeometry()),
             qPrintable(u"frame %1,%2 %3x%4"_s.arg(guide->frameGeometry().x())
                            .arg(guide->frameGeometry().y())
                            .arg(guide->frameGeometry().width())
                            .arg(guide->frameGeometry().height())));
}

int main(int argc, char** argv) {
    XSession x;
    session = &x;
    if (x.ready()) {
        qputenv("DISPLAY", x.display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No session bus: the desktop the test may run on is none of its business, and
        // without an address libdbus would start a bus for the private display.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }
    QApplication app(argc, argv);
    TestWindowManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowmanager.moc"
