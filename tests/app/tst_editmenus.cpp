// The editors' popup menus: every item in its place with its picture, each acting on its editor.
#include "app/editmenus.h"
#include "app/phraselist.h"
#include "app/textchat.h"
#include "assets/assetsinit.h"
#include "support/fakedesktop.h"
#include "support/scripteddialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A bare form with the two editors and the list, driven by the real PhraseList, TextChat and
// EditMenus over scripted dialogs and a fake desktop. The owned parts are declared last and so
// destroyed first, while the widgets, the guard and the environment they were built on still
// exist.
struct Window {
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    FakeDesktop desktop;
    Environment env;
    Guard guard{dialogs};
    // Has to stand before the widget pointers: members are initialised in declaration order, and
    // each widget takes the form as its parent. The form also deletes them, so the raw pointers
    // own nothing.
    QWidget form;
    QWidget* Panel1 = new QWidget(&form);
    QPlainTextEdit* Memo1 = new QPlainTextEdit(&form);
    QPlainTextEdit* Memo2 = new QPlainTextEdit(&form);
    QRadioButton* HLight = new QRadioButton(&form);
    QRadioButton* grpEach = new QRadioButton(&form);
    QWidget* JPan = new QWidget(&form);
    QListWidget* lst = new QListWidget(&form);
    QStringList sent;
    std::unique_ptr<PhraseList> phrases;
    std::unique_ptr<TextChat> chat;
    std::unique_ptr<EditMenus> menus;

    Window() {
        // The environment is filled before PhraseList receives it. Both directories are the
        // window's own temporary one, so each test starts from an empty directory and leaves
        // nothing behind.
        env.workDir = dir.path();
        env.dataDir = dir.path();
        env.dialogs = &dialogs;
        env.desktop = &desktop;
        form.resize(400, 400);
        Panel1->setGeometry(0, 0, 400, 124);
        Memo1->setGeometry(0, 124, 400, 115);
        Memo2->setGeometry(0, 260, 400, 109);
        Memo2->setReadOnly(true);
        grpEach->setChecked(true);
        phrases =
            std::make_unique<PhraseList>(PhraseList::View{lst, Memo1, Panel1, JPan}, env, guard);
        // What the chat sends ends up in `sent` instead of on a link. The callback holds `this`,
        // so a Window has to stay where it was built.
        chat = std::make_unique<TextChat>(
            TextChat::View{Memo1, Memo2, HLight, grpEach}, guard,
            [this](const QString& t) { sent.append(t); }, [] {});
        // Built last, since the menus act through both the phrase list and the chat.
        menus =
            std::make_unique<EditMenus>(EditMenus::View{Memo1, Memo2, lst}, *phrases, *chat, guard);
    }
    // "-" stands for a separator.
    static QStringList captions(const QMenu* menu) {
        QStringList out;
        for (const QAction* a : menu->actions())
            out.append(a->isSeparator() ? u"-"_s : a->text());
        return out;
    }
};

// Selects the characters from `from` up to but not including `to`, leaving the caret at `to`: 3 to
// 8 in "hello world" gives "lo wo". Equal positions only place the caret and select nothing.
void select(QPlainTextEdit* edit, int from, int to) {
    QTextCursor c = edit->textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
}

} // namespace

class TestEditMenus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { initAssets(); }
    void itemsInOrder();
    void pictures_data();
    void pictures();
    void ownPicturesStandInForTheTheme();
    void deferredPicturesDrawAsLookedUp_data();
    void deferredPicturesDrawAsLookedUp();
    void commands_data();
    void commands();
    void addToListFromEitherEditor();
    void undoInMemo2KeepsReceivedText();
    void menusPopUpOverTheirEditors();
    void menuKeysOpenTheMenuAtTheCaret_data();
    void menuKeysOpenTheMenuAtTheCaret();
};

void TestEditMenus::itemsInOrder() {
    Window w;
    QCOMPARE(
        Window::captions(w.menus->m1),
        QStringList({u"Вставка"_s, u"Добавить в список"_s, u"Очистить"_s, u"Отправить строчку"_s,
                     u"Отправить выделенное"_s, u"-"_s, u"Отменить"_s, u"-"_s, u"Вырезать"_s,
                     u"Копировать"_s, u"Вставить"_s, u"Удалить"_s, u"-"_s, u"Выделить всё"_s}));
    QCOMPARE(Window::captions(w.menus->m2),
             QStringList({u"Добавить в список"_s, u"Очистить"_s, u"-"_s, u"Отменить"_s, u"-"_s,
                          u"Копировать"_s, u"-"_s, u"Выделить всё"_s}));
    // The window is fresh, with empty editors and no selection, so this also pins that items are
    // not greyed out when there is nothing for them to act on.
    for (QMenu* menu : {w.menus->m1, w.menus->m2})
        for (const QAction* a : menu->actions())
            QVERIFY(a->isEnabled());
}

void TestEditMenus::pictures_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("image");
    // Sixteen items share ten pictures. The same command has the same picture in both menus, as
    // N11 and MenuItem2 have 1, and both sending items, N13 and N14, have 9. N6 and N7 take 8 and
    // 7, against the order of their names.
    const std::pair<const char*, int> items[] = {
        {"N1", 0},        {"N11", 1},       {"N12", 2},       {"N13", 9},
        {"N14", 9},       {"N2", 3},        {"N3", 4},        {"N4", 5},
        {"N5", 6},        {"N6", 8},        {"N7", 7},        {"MenuItem2", 1},
        {"MenuItem3", 2}, {"MenuItem5", 3}, {"MenuItem8", 5}, {"MenuItem12", 7}};
    for (const auto& [name, image] : items)
        QTest::newRow(name) << QString::fromLatin1(name) << image;
}

void TestEditMenus::pictures() {
    QFETCH(QString, item);
    QFETCH(int, image);
    Window w;
    const std::map<QString, QAction*> byName = {{u"N1"_s, w.menus->N1},
                                                {u"N11"_s, w.menus->N11},
                                                {u"N12"_s, w.menus->N12},
                                                {u"N13"_s, w.menus->N13},
                                                {u"N14"_s, w.menus->N14},
                                                {u"N2"_s, w.menus->N2},
                                                {u"N3"_s, w.menus->N3},
                                                {u"N4"_s, w.menus->N4},
                                                {u"N5"_s, w.menus->N5},
                                                {u"N6"_s, w.menus->N6},
                                                {u"N7"_s, w.menus->N7},
                                                {u"MenuItem2"_s, w.menus->MenuItem2},
                                                {u"MenuItem3"_s, w.menus->MenuItem3},
                                                {u"MenuItem5"_s, w.menus->MenuItem5},
                                                {u"MenuItem8"_s, w.menus->MenuItem8},
                                                {u"MenuItem12"_s, w.menus->MenuItem12}};
    const QAction* action = byName.at(item);
    // Copies of a QIcon keep its cache key, while an icon built separately gets another. Equal
    // keys therefore show that the action holds the very icon in img, not just one that looks like
    // it.
    QCOMPARE(action->icon().cacheKey(), w.menus->img[image].cacheKey());
    QVERIFY(action->isIconVisibleInMenu());
    // Never a blank where a picture belongs.
    QVERIFY(!action->icon().pixmap(16, 16).isNull());
}

void TestEditMenus::ownPicturesStandInForTheTheme() {
    const QString theme = QIcon::themeName();
    // A theme that does not exist has no icons to offer, so images() has to fall back on the
    // program's own pictures.
    QIcon::setThemeName(u"no-such-theme"_s);
    const std::array<QIcon, 10> own = EditMenus::images();
    // The theme is global to the application and a failing check returns from the test at once, so
    // it is put back before the first check.
    QIcon::setThemeName(theme);
    for (int i = 0; i < 10; ++i) {
        const QImage picture = own[i].pixmap(16, 16).toImage();
        QVERIFY2(!picture.isNull(), qPrintable(QString::number(i)));
        // Pixels are compared here, not cache keys, because this icon is built anew from the
        // resource and could never share a key with the one under test.
        QCOMPARE(picture, QIcon(u":/menu/%1.svg"_s.arg(i)).pixmap(16, 16).toImage());
    }
}

void TestEditMenus::deferredPicturesDrawAsLookedUp_data() {
    QTest::addColumn<int>("image");
    QTest::addColumn<qreal>("scale");
    // Ten pictures at two scales make twenty rows. Scale 2 covers dense screens, where a 16 by 16
    // icon may be drawn with 32 by 32 pixels.
    for (int i = 0; i < 10; ++i)
        for (qreal scale : {1.0, 2.0})
            QTest::addRow("picture %d at %gx", i, scale) << i << scale;
}

// Sets an icon whose picture is deferred beside one looked up at once: the size offered, the pixel
// ratio and the pixels have to agree, so that a menu looks the same whichever of the two it is
// given.
void TestEditMenus::deferredPicturesDrawAsLookedUp() {
    QFETCH(int, image);
    QFETCH(qreal, scale);
    const QIcon deferred = EditMenus::deferredImages()[image];
    const QIcon now = EditMenus::image(image);
    QVERIFY(!deferred.isNull());
    QCOMPARE(deferred.actualSize({16, 16}), now.actualSize({16, 16}));
    const QPixmap drawn = deferred.pixmap({16, 16}, scale);
    // The ratio is checked apart from the pixels because it decides the size on screen: 32 pixels
    // at ratio 2 take up 16, at ratio 1 the full 32.
    QCOMPARE(drawn.devicePixelRatio(), now.pixmap({16, 16}, scale).devicePixelRatio());
    QCOMPARE(drawn.toImage(), now.pixmap({16, 16}, scale).toImage());
}

void TestEditMenus::commands_data() {
    // Memo1 holds "hello world" with "lo wo" selected, Memo2 "received text" with "ived"
    // selected, the clipboard "clip".
    QTest::addColumn<QString>("item");
    // From this column on, each row gives the complete state expected after the command, including
    // what must stay as it was. A command that reached the wrong editor fails on the other one's
    // columns.
    QTest::addColumn<QString>("memo1");
    QTest::addColumn<QString>("memo1Selected");
    QTest::addColumn<QString>("memo2");
    QTest::addColumn<QString>("memo2Selected");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QStringList>("sent");
    const QString m1 = u"hello world"_s, m2 = u"received text"_s;
    QTest::newRow("N12 clears Memo1")
        << u"N12"_s << u""_s << u""_s << m2 << u"ived"_s << u"clip"_s << QStringList{};
    QTest::newRow("N13 sends the line")
        << u"N13"_s << m1 << u"lo wo"_s << m2 << u"ived"_s << u"clip"_s << QStringList{m1};
    QTest::newRow("N14 sends the selection")
        << u"N14"_s << m1 << u"lo wo"_s << m2 << u"ived"_s << u"clip"_s << QStringList{u"lo wo"_s};
    // Taking "lo wo" out of "hello world" leaves "hel" and "rld". N6 below leaves the same text
    // but keeps "clip" on the clipboard, which is what tells deleting from cutting.
    QTest::newRow("N3 cuts") << u"N3"_s << u"helrld"_s << u""_s << m2 << u"ived"_s << u"lo wo"_s
                             << QStringList{};
    QTest::newRow("N4 copies") << u"N4"_s << m1 << u"lo wo"_s << m2 << u"ived"_s << u"lo wo"_s
                               << QStringList{};
    // The pasted text replaces the selection: "hel", then "clip", then "rld".
    QTest::newRow("N5 pastes over the selection")
        << u"N5"_s << u"helcliprld"_s << u""_s << m2 << u"ived"_s << u"clip"_s << QStringList{};
    QTest::newRow("N6 deletes") << u"N6"_s << u"helrld"_s << u""_s << m2 << u"ived"_s << u"clip"_s
                                << QStringList{};
    QTest::newRow("N7 selects all of Memo1")
        << u"N7"_s << m1 << m1 << m2 << u"ived"_s << u"clip"_s << QStringList{};
    // Only the inserted " world" is taken back, and the selection goes with it.
    QTest::newRow("N2 undoes in Memo1")
        << u"N2"_s << u"hello"_s << u""_s << m2 << u"ived"_s << u"clip"_s << QStringList{};
    QTest::newRow("MenuItem3 clears Memo2")
        << u"MenuItem3"_s << m1 << u"lo wo"_s << u""_s << u""_s << u"clip"_s << QStringList{};
    QTest::newRow("MenuItem8 copies from Memo2")
        << u"MenuItem8"_s << m1 << u"lo wo"_s << m2 << u"ived"_s << u"ived"_s << QStringList{};
    QTest::newRow("MenuItem12 selects all of Memo2")
        << u"MenuItem12"_s << m1 << u"lo wo"_s << m2 << m2 << u"clip"_s << QStringList{};
}

void TestEditMenus::commands() {
    QFETCH(QString, item);
    QFETCH(QString, memo1);
    QFETCH(QString, memo1Selected);
    QFETCH(QString, memo2);
    QFETCH(QString, memo2Selected);
    QFETCH(QString, clipboard);
    QFETCH(QStringList, sent);
    Window w;
    // setPlainText() clears the undo history and leaves the caret at the start. Hence the move to
    // the end before inserting: the text comes out as "hello world", with the insertion as the one
    // step to undo.
    w.Memo1->setPlainText(u"hello"_s);
    w.Memo1->moveCursor(QTextCursor::End);
    w.Memo1->insertPlainText(u" world"_s); // the edit that "Отменить" takes back
    select(w.Memo1, 3, 8);
    w.Memo2->setPlainText(u"received text"_s);
    select(w.Memo2, 4, 8);
    // The clipboard outlives the window, and the cutting and copying rows leave their text on it,
    // so every row sets it again.
    QApplication::clipboard()->setText(u"clip"_s);

    EditMenus& m = *w.menus;
    const std::map<QString, QAction*> byName = {{u"N12"_s, m.N12},
                                                {u"N13"_s, m.N13},
                                                {u"N14"_s, m.N14},
                                                {u"N3"_s, m.N3},
                                                {u"N4"_s, m.N4},
                                                {u"N5"_s, m.N5},
                                                {u"N6"_s, m.N6},
                                                {u"N7"_s, m.N7},
                                                {u"N2"_s, m.N2},
                                                {u"MenuItem3"_s, m.MenuItem3},
                                                {u"MenuItem8"_s, m.MenuItem8},
                                                {u"MenuItem12"_s, m.MenuItem12}};
    // trigger() runs the action without opening its menu. An item name missing from the map throws
    // here instead of passing unnoticed.
    byName.at(item)->trigger();

    QCOMPARE(w.Memo1->toPlainText(), memo1);
    QCOMPARE(w.Memo1->textCursor().selectedText(), memo1Selected);
    QCOMPARE(w.Memo2->toPlainText(), memo2);
    QCOMPARE(w.Memo2->textCursor().selectedText(), memo2Selected);
    QCOMPARE(QApplication::clipboard()->text(), clipboard);
    QCOMPARE(w.sent, sent);
}

void TestEditMenus::addToListFromEitherEditor() {
    Window w;
    w.Memo1->setPlainText(u"from one"_s);
    w.Memo1->selectAll();
    w.Memo2->setPlainText(u"from two"_s);
    // Picks "two" out of "from two" while all of Memo1 is selected, so an item that read the wrong
    // editor would add "from one" and fail the check below.
    select(w.Memo2, 5, 8);
    w.menus->MenuItem2->trigger();
    QVERIFY(w.phrases->contains(u"two"_s));
    QVERIFY(!w.phrases->contains(u"from one"_s));
    w.menus->N11->trigger();
    QVERIFY(w.phrases->contains(u"from one"_s));
    // Two phrases were added, so a list made in an empty directory starts with 17. This number has
    // to move along with the initial phrases.
    QCOMPARE(w.phrases->entries().size(), 19);
}

void TestEditMenus::undoInMemo2KeepsReceivedText() {
    Window w;
    w.chat->showReceived(u"first"_s);
    w.chat->showReceived(u"second"_s);
    // Undo in Memo2 must not take back lines the chat has shown. Both stay, in order of arrival
    // and with one line break between them.
    w.menus->MenuItem5->trigger();
    QCOMPARE(w.Memo2->toPlainText(), u"first\nsecond"_s);
}

void TestEditMenus::menusPopUpOverTheirEditors() {
    Window w;
    w.form.show();
    // Global positions are compared below, so the window has to be on screen before any point is
    // mapped.
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    for (auto [editor, menu] : {std::pair{w.Memo1, w.menus->m1}, std::pair{w.Memo2, w.menus->m2}}) {
        const QPoint at(30, 20);
        // A right click as Qt delivers it: the event goes to the viewport, with the point in
        // viewport coordinates first and the same point on the screen second.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(editor->viewport(), &event);
        QTRY_VERIFY(menu->isVisible());
        // The menu's top left corner lands exactly on the click. This needs room on the screen
        // below and to the right, since Qt moves a popup that would not fit.
        QCOMPARE(menu->pos(), editor->viewport()->mapToGlobal(at));
        // An open popup takes the mouse and the keys, so it is closed before the next editor's
        // turn.
        menu->hide();
    }
}

void TestEditMenus::menuKeysOpenTheMenuAtTheCaret_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<bool>("opens");
    // Three controls with three keys each make nine rows. F10 alone is there to show that the
    // Shift state is looked at, not just the key.
    for (const char* control : {"Memo1", "Memo2", "lst"}) {
        QTest::addRow("%s, Menu key", control)
            << QString::fromLatin1(control) << int(Qt::Key_Menu) << false << true;
        QTest::addRow("%s, Shift+F10", control)
            << QString::fromLatin1(control) << int(Qt::Key_F10) << true << true;
        QTest::addRow("%s, F10 alone", control)
            << QString::fromLatin1(control) << int(Qt::Key_F10) << false << false;
    }
}

void TestEditMenus::menuKeysOpenTheMenuAtTheCaret() {
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(bool, opens);
    Window w;
    // The list's own menu comes from the list; a stand-in shows where it would open.
    w.lst->setGeometry(80, 130, 193, 69);
    w.lst->show();
    w.lst->setContextMenuPolicy(Qt::CustomContextMenu);
    // Declared after the window and so destroyed before it, which removes the menu from its
    // parent's children. In the other order the list would try to delete an object on the stack.
    QMenu listMenu(w.lst);
    listMenu.addAction(u"Удалить"_s);
    // For a scroll area this signal gives the point in viewport coordinates, so the viewport does
    // the mapping, not the list.
    connect(w.lst, &QWidget::customContextMenuRequested, &listMenu,
            [&](const QPoint& pos) { listMenu.popup(w.lst->viewport()->mapToGlobal(pos)); });
    w.form.show();
    w.form.activateWindow();
    // A control in an inactive window does not get the keyboard focus, and both the key press and
    // the last check depend on it.
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.Memo1->setPlainText(u"first line\nsecond"_s);
    w.Memo2->setPlainText(u"one\ntwo\nthree"_s);
    // Puts the caret after "sec" on the second line, and the next call puts Memo2's after the "t"
    // of "three". Neither is at the top left, so a menu opened at a default corner would not pass.
    select(w.Memo1, 14, 14);
    select(w.Memo2, 9, 9);
    w.lst->setCurrentRow(2);

    const std::map<QString, std::pair<QAbstractScrollArea*, QMenu*>> controls{
        {u"Memo1"_s, {w.Memo1, w.menus->m1}},
        {u"Memo2"_s, {w.Memo2, w.menus->m2}},
        {u"lst"_s, {w.lst, &listMenu}}};
    const auto [area, menu] = controls.at(control);
    area->setFocus();
    QTest::keyClick(area, Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
    if (!opens) {
        // A menu that was asked for is shown by now: popup() shows it at once.
        QVERIFY(!menu->isVisible());
        return;
    }
    QTRY_VERIFY(menu->isVisible());
    // For the list the menu is expected at the middle of the current row, 2. The cast yields null
    // for the list, so only the editors replace this with the middle of the caret.
    QPoint at = w.lst->visualItemRect(w.lst->item(2)).center();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(area))
        at = edit->cursorRect().center();
    QCOMPARE(menu->pos(), area->viewport()->mapToGlobal(at));
    // The menu takes the keys from here: Esc closes it and the control has the focus again.
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu->isVisible());
    // Focus comes back only once the popup has closed, hence the waiting check. Without it the
    // user could not go on typing after Esc.
    QTRY_VERIFY(area->hasFocus());
}

QTEST_MAIN(TestEditMenus)
#include "tst_editmenus.moc"
