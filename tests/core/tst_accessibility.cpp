// Our own widgets as a screen reader meets them through Qt's accessibility interfaces.
#include "core/accessibility.h"
#include "core/gauge.h"
#include "core/groupframe.h"
#include "core/numberfield.h"
#include "core/speedbutton.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Asks Qt for the accessible interface of a live object and checks on it what a screen reader
// would get: role, name, state, value, children and actions. The tests set a widget up through its
// ordinary methods, read it through the interface, then often go the other way, acting through the
// interface and looking at the widget or its signals. The interface belongs to Qt and follows the
// object, so it is neither deleted here nor used after its widget is gone. Custom widgets depend
// on accessibility::install() having run first.
QAccessibleInterface* of(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

// Lists the children's names in index order. A child without a name still gives an empty string,
// so positions match the indexes, and a caller that wants named children only must drop the empty
// ones.
QStringList childNames(QAccessibleInterface* parent) {
    QStringList names;
    for (int i = 0; i < parent->childCount(); ++i)
        names.append(parent->child(i)->text(QAccessible::Name));
    return names;
}

} // namespace

// Each test builds its widgets as locals, so nothing passes from one test to the next except what
// install() set up for the whole process.
class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot once before all the others, so no interface is asked for before the
    // installation.
    void initTestCase() { accessibility::install(); }
    void speedButton_data();
    void speedButton();
    void disabledSpeedButtonIsNotPressed();
    void groupFrameNamesItsGroup();
    void numberField();
    void gauge_data();
    void gauge();
    void openPopupMenuIsReachableAndPressable();
};

// The rows fix where the name comes from: the first has both caption and hint and expects the
// caption, the third has only the hint and falls back to it, and the last has only a given name.
// No row sets a given name beside a caption or a hint.
void TestAccessibility::speedButton_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("givenName");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("name");
    QTest::newRow("caption") << u"Подключиться"_s << u"Подключиться к чату."_s << QString() << 0
                             << u"Подключиться"_s;
    // A single & marks the shortcut letter and is not spoken, while && stands for one real &.
    QTest::newRow("shortcut letter")
        << u"&Старт && стоп"_s << QString() << QString() << 0 << u"Старт & стоп"_s;
    QTest::newRow("glyph alone says its hint")
        << QString() << u"Остановить игру."_s << QString() << 0 << u"Остановить игру."_s;
    QTest::newRow("given name") << QString() << QString() << u"Палочка 3"_s << 3 << u"Палочка 3"_s;
}

void TestAccessibility::speedButton() {
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(QString, givenName);
    QFETCH(int, group);
    QFETCH(QString, name);
    SpeedButton b;
    b.setGlyph(QPixmap(16, 16));
    b.setText(caption);
    b.setToolTip(hint);
    b.setAccessibleName(givenName);
    b.setGroupIndex(group);
    QAccessibleInterface* a = of(&b);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Button);
    QCOMPARE(a->text(QAccessible::Name), name);
    // Group 0 is a plain button; a group above 0 makes it latch, which a screen reader sees as
    // checkable.
    QCOMPARE(a->state().checkable, group > 0);
    QCOMPARE(a->state().checked, false);
    QAccessibleActionInterface* actions = a->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});

    // Pressing is a click, as a mouse gives it: the handler runs, and a latching one stays down.
    QSignalSpy clicked(&b, &SpeedButton::clicked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(b.isLatched(), group > 0);
    // Read again through the same interface: the state must be worked out at each call, not kept
    // from when the interface was made.
    QCOMPARE(a->state().checked, group > 0);
}

// A disabled button offers no press and ignores one asked for by name. The action interface is
// fetched once and asked again after enabling, so the list of actions has to follow the button's
// present state.
void TestAccessibility::disabledSpeedButtonIsNotPressed() {
    SpeedButton b;
    b.setText(u"OK"_s);
    b.setEnabled(false);
    QSignalSpy clicked(&b, &SpeedButton::clicked);
    QAccessibleActionInterface* actions = of(&b)->actionInterface();
    QCOMPARE(actions->actionNames(), QStringList());
    actions->doAction(QAccessibleActionInterface::pressAction()); // asked all the same
    QCOMPARE(clicked.size(), 0);
    QVERIFY(of(&b)->state().disabled);
    b.setEnabled(true);
    QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
}

void TestAccessibility::groupFrameNamesItsGroup() {
    GroupFrame frame;
    frame.setTitle(u"Как отправлять текст"_s);
    // The frame is the parent and deletes both buttons. They are its only children for a screen
    // reader, in the order of creation; the title is the frame's name and not a child.
    new QRadioButton(u"Каждую строчку"_s, &frame);
    new QRadioButton(u"Только по команде"_s, &frame);
    QAccessibleInterface* a = of(&frame);
    QCOMPARE(a->role(), QAccessible::Grouping);
    QCOMPARE(a->text(QAccessible::Name), u"Как отправлять текст"_s);
    QCOMPARE(childNames(a), QStringList({u"Каждую строчку"_s, u"Только по команде"_s}));
}

void TestAccessibility::numberField() {
    QWidget panel;
    auto* label = new QLabel(u"Картинка №"_s, &panel);
    auto* field = new NumberField(0, 8, 3, &panel);
    // The field has no name of its own here; it takes the text of the label whose buddy it is.
    label->setBuddy(field);
    QAccessibleInterface* a = of(field);
    QCOMPARE(a->role(), QAccessible::SpinBox);
    QCOMPARE(a->text(QAccessible::Name), u"Картинка №"_s);
    QAccessibleValueInterface* value = a->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), 3);
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 8);

    // A typed number is the value as it stands, out of range or not.
    field->edit()->setText(u"12"_s);
    QCOMPARE(value->currentValue().toInt(), 12);
    QCOMPARE(a->text(QAccessible::Value), u"12"_s);
    // The range is 0 to 8, so 20 becomes 8, unlike the typed 12 above, which was left as it stood.
    value->setCurrentValue(20); // set from outside, it comes into range
    QCOMPARE(field->text(), u"8"_s);

    // Starts from 8, the maximum: one step up changes nothing, then two steps down give 6.
    QAccessibleActionInterface* actions = a->actionInterface();
    actions->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(field->value(), 8);
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    QCOMPARE(field->value(), 6);
    // The arrows are buttons with names of their own.
    QStringList arrows = childNames(a);
    arrows.removeAll(QString()); // the text itself
    QCOMPARE(arrows, QStringList({u"Больше"_s, u"Меньше"_s}));
}

void TestAccessibility::gauge_data() {
    QTest::addColumn<qint64>("max");
    QTest::addColumn<qint64>("progress");
    QTest::addColumn<QString>("shown");
    QTest::newRow("part") << qint64(400) << qint64(100) << u"25%"_s;
    QTest::newRow("done") << qint64(7) << qint64(7) << u"100%"_s;
    // A maximum of 0 must show 0% whatever the progress, as there is nothing to divide by.
    QTest::newRow("empty maximum") << qint64(0) << qint64(5) << u"0%"_s;
    // The leading qint64 makes the whole product 64-bit; 3 GiB is 3221225472, more than an int
    // holds. Far past the maximum of 6, the text still stops at 100%.
    QTest::newRow("beyond 2 GiB") << qint64(6) << qint64(3) * 1024 * 1024 * 1024 << u"100%"_s;
}

void TestAccessibility::gauge() {
    QFETCH(qint64, max);
    QFETCH(qint64, progress);
    QFETCH(QString, shown);
    Gauge g;
    g.setMaxValue(max);
    g.setProgress(progress);
    QAccessibleInterface* a = of(&g);
    QCOMPARE(a->role(), QAccessible::ProgressBar);
    QCOMPARE(a->text(QAccessible::Value), shown);
    QAccessibleValueInterface* value = a->valueInterface();
    QVERIFY(value);
    // Compared with what the gauge reports and not with the number fed in, so the row that goes
    // past the maximum does not fix here whether the gauge stores it whole or cut down.
    QCOMPARE(value->currentValue().toLongLong(), g.progress());
    QCOMPARE(value->maximumValue().toLongLong(), max);
    value->setCurrentValue(0); // only the transfer moves it
    QCOMPARE(value->currentValue().toLongLong(), g.progress());
}

// Follows one menu from closed to open and closed again, through the application's interface. The
// menu's widget parent is the window, yet while open it must be listed as a child of the
// application, and its own parent() must agree, so that a reader can walk both ways.
void TestAccessibility::openPopupMenuIsReachableAndPressable() {
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenu menu(&window);
    menu.setAccessibleName(u"Меню"_s);
    QAction* clear = menu.addAction(u"Очистить"_s);
    QSignalSpy triggered(clear, &QAction::triggered);
    QAccessibleInterface* root = of(qApp);
    QAccessibleInterface* menuIface = of(&menu);
    QCOMPARE(root->indexOfChild(menuIface), -1); // closed: not there

    menu.popup(window.mapToGlobal(QPoint(5, 5)));
    QTRY_VERIFY(menu.isVisible());
    const int at = root->indexOfChild(menuIface);
    // Stops the test here if the menu is not listed, before -1 could be used as a child index.
    QVERIFY(at >= 0);
    QCOMPARE(root->child(at), menuIface);
    QCOMPARE(menuIface->parent(), root);
    QCOMPARE(menuIface->role(), QAccessible::PopupMenu);
    QCOMPARE(menuIface->text(QAccessible::Name), u"Меню"_s);
    QCOMPARE(childNames(menuIface), QStringList{u"Очистить"_s});
    // Pressing the entry through its interface must trigger the QAction exactly once, as choosing
    // it in the menu does.
    menuIface->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(triggered.size(), 1);
    // The windows are still listed first.
    QCOMPARE(root->child(root->indexOfChild(of(&window))), of(&window));

    // Hidden explicitly, so the check below does not depend on whether the press closed the menu.
    menu.hide();
    QCOMPARE(root->indexOfChild(menuIface), -1);
    // Valid indexes end at childCount() - 1; one past them must give null, even just after the
    // list of open menus has changed.
    QCOMPARE(root->child(root->childCount()), nullptr);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
