// A whole session between two real copies with the keyboard alone: every control is reached
// with Tab and used with keys on the control that has the focus. The boxes are answered by
// the scripted dialogs, and a switch between the users' windows stands for the window
// manager's Alt+Tab.
#include "app/editmenus.h"
#include "app/phraselist.h"
#include "support/filehelpers.h"
#include "twocopies.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList lines(const QPlainTextEdit* memo) {
    const QString all = memo->toPlainText();
    return all.isEmpty() ? QStringList() : all.split(u'\n');
}

// Alt+Tab to `window`.
bool switchTo(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// The offscreen platform makes a popup the active window, late, and leaves it so once the
// popup has closed; a desktop's window system never moves the activation for a menu. The
// window gets it back, and with it its focus.
void settle() {
    QCoreApplication::processEvents();
    const auto* menu = qobject_cast<QMenu*>(QApplication::activeWindow());
    if (menu && !menu->isVisible())
        QVERIFY(switchTo(menu->parentWidget()->window()));
}

// Tab (or Shift+Tab) until `target` has the focus; false when a round does not reach it.
bool tabTo(QWidget* target, bool back = false) {
    settle();
    for (int i = 0; i < 100; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return false;
        if (focus == target)
            return true;
        QTest::keyClick(focus, back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
    }
    return false;
}

// A key on the control that has the focus.
void key(Qt::Key k, Qt::KeyboardModifiers held = Qt::NoModifier) {
    settle();
    QWidget* focus = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                       : QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, k, held);
}

void type(const QString& latin) {
    settle();
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClicks(focus, latin);
}

// Tab to `target` and press it with `k`.
bool press(QWidget* target, Qt::Key k = Qt::Key_Space) {
    if (!tabTo(target))
        return false;
    QTest::keyClick(target, k);
    return true;
}

// The editor's menu by the Menu key, then its `row`-th item (separators are skipped).
bool menuItem(const QMenu* menu, int row) {
    key(Qt::Key_Menu);
    if (!QTest::qWaitFor([&] { return menu->isVisible(); }))
        return false;
    for (int i = 0; i <= row; ++i)
        key(Qt::Key_Down);
    key(Qt::Key_Return);
    return !menu->isVisible();
}

} // namespace

class TestKeyboardSession : public QObject {
    Q_OBJECT
private slots:
    void wholeSessionWithoutTheMouse();
};

void TestKeyboardSession::wholeSessionWithoutTheMouse() {
    TwoCopies t;
    TChatForm& a = t.a.form();
    TChatForm& b = t.b.form();
    for (TChatForm* f : {&a, &b}) {
        f->resize(560, f->height()); // wide enough for the picture panel
        f->show();
    }
    QVERIFY(switchTo(&b));

    // Connect: b dials a.
    t.b.dialogs.queueInput(t.a.address.toString());
    QVERIFY(press(b.ui.SpeedButton1));
    QTRY_VERIFY(TwoCopies::linksStand(t.a, t.b));

    // Chat both ways.
    QVERIFY(tabTo(b.ui.Memo1));
    type(u"hello"_s);
    key(Qt::Key_Return);
    QTRY_COMPARE(lines(a.ui.Memo2), QStringList{u"hello"_s});
    QVERIFY(switchTo(&a));
    QVERIFY(tabTo(a.ui.Memo1));
    type(u"hi there"_s);
    key(Qt::Key_Return);
    QTRY_COMPARE(lines(b.ui.Memo2), QStringList{u"hi there"_s});

    // A phrase from the list, by "Вставка" in the editor's menu.
    QVERIFY(switchTo(&b));
    QVERIFY(tabTo(b.ui.Memo1));
    const QString phrase = b.phrases->entries().first();
    QVERIFY(menuItem(b.menus->m1, 0));
    QTRY_VERIFY(b.ui.lst->hasFocus());
    // The first row is the current one; Enter takes it.
    key(Qt::Key_Return);
    QVERIFY(b.ui.lst->isHidden());
    QTRY_VERIFY(b.ui.Memo1->hasFocus());
    key(Qt::Key_Return);
    QTRY_COMPARE(lines(a.ui.Memo2), (QStringList{u"hello"_s, phrase}));

    // A sticks game, three sticks a turn: a starts and takes the last one.
    QVERIFY(switchTo(&a));
    QVERIFY(press(a.ui.Startbtn));
    QTRY_VERIFY(!b.ui.Startbtn->isEnabled());
    for (int turn = 0; turn < 7; ++turn) {
        TChatForm& mover = turn % 2 ? b : a;
        QVERIFY(switchTo(&mover));
        QTRY_VERIFY(mover.ui.OKBtn->isEnabled());
        for (int n = turn * 3; n < turn * 3 + 3; ++n)
            QVERIFY2(press(mover.StickButtons[n]), qPrintable(u"stick %1"_s.arg(n + 1)));
    }
    QTRY_VERIFY(!t.a.dialogs.plainMessages().isEmpty());
    QTRY_VERIFY(!t.b.dialogs.plainMessages().isEmpty());
    QTRY_VERIFY(a.ui.Startbtn->isEnabled() && b.ui.Startbtn->isEnabled());

    // A prank: "JOKER" joins the list from the editor, opens the picture panel, and j1
    // scatters a picture over the peer's screen.
    QVERIFY(switchTo(&b));
    QVERIFY(tabTo(b.ui.Memo1));
    type(u"JOKER"_s);
    key(Qt::Key_Home, Qt::ShiftModifier);
    QVERIFY(menuItem(b.menus->m1, 1)); // "Добавить в список"
    QVERIFY(b.phrases->contains(u"JOKER"_s));
    QVERIFY(menuItem(b.menus->m1, 0));
    QTRY_VERIFY(b.ui.lst->hasFocus());
    type(u"JOKER"_s);
    QCOMPARE(b.ui.lst->currentItem()->text(), u"JOKER"_s);
    key(Qt::Key_Return);
    QVERIFY(b.ui.JPan->isVisible());
    key(Qt::Key_Escape);
    QTRY_VERIFY(b.ui.Memo1->hasFocus());
    QVERIFY(tabTo(b.ui.j1, true));
    key(Qt::Key_Space);
    QTRY_COMPARE(t.a.desktop.drawings.size(), 1);

    // A file: b sends it from the file window, a saves it from its own.
    QTemporaryDir dir;
    const QString sent = dir.filePath(u"notes.txt"_s);
    const QString saved = dir.filePath(u"saved.txt"_s);
    writeFile(sent, "the notes"_ba);
    QVERIFY(tabTo(b.ui.SpeedButton3));
    key(Qt::Key_Space);
    QVERIFY(switchTo(&t.b.files()));
    t.b.dialogs.queue({true, sent, {}, {}});
    QVERIFY(press(t.b.files().ui.Search));
    QVERIFY(press(t.b.files().ui.BSend));
    QTRY_VERIFY(t.a.files().ui.BSave->isEnabled());
    QVERIFY(t.a.files().isVisible());
    QVERIFY(switchTo(&t.a.files()));
    t.a.dialogs.queue({true, saved, {}, {}});
    QVERIFY(press(t.a.files().ui.BSave));
    QTRY_COMPARE(readAll(saved), "the notes"_ba);
    QVERIFY(t.a.dialogs.errors().isEmpty());
    QVERIFY(t.b.dialogs.errors().isEmpty());
}

QTEST_MAIN(TestKeyboardSession)
#include "tst_keyboardsession.moc"
