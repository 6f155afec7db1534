// The connect dialog as the user meets it: the field, the copies found, the line of no search.
#include "core/connectdialog.h"
#include "core/foundcopies.h"
#include "core/qtdialogs.h"
#include "support/accessiblewalk.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

using Search = FoundCopies::Search;

// Opens the connect dialog through the real dialogs and runs `act` on it once it stands, from
// inside its own loop, as the user works it. `act` must close it.
bool runConnect(QString& value, const FoundCopies* found,
                const std::function<void(ConnectDialog*)>& act) {
    QtDialogs dialogs;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<ConnectDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        poll.stop();
        // As the user meets it: the dialog has the keyboard.
        d->activateWindow();
        if (QTest::qWaitForWindowActive(d))
            act(d);
        // A failed check inside `act` leaves the dialog open; the test must still end.
        if (d->isVisible())
            d->reject();
    });
    poll.start();
    return dialogs.connectQuery(u"С кем соединяемся?"_s, u"Введите имя или IP"_s, value, found);
}

QStringList rows(const QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0) + u' ' + list->topLevelItem(i)->text(1);
    return out;
}

} // namespace

class TestConnectDialog : public QObject {
    Q_OBJECT
private slots:
    void typingWorksAsTheInputBox_data();
    void typingWorksAsTheInputBox();
    void foundCopiesUpdateWhileItStands();
    void aFoundCopyIsDialled_data();
    void aFoundCopyIsDialled();
    void saysOnceWhenNoSearchRuns_data();
    void saysOnceWhenNoSearchRuns();
    void keyboardAndScreenReaderReachEveryControl();
    void tabSkipsTheListWhileItIsEmpty();
};

void TestConnectDialog::typingWorksAsTheInputBox_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("dialled");
    QTest::addColumn<QString>("value");
    QTest::newRow("Enter dials") << u"192.168.0.7"_s << int(Qt::Key_Return) << true
                                 << u"192.168.0.7"_s;
    QTest::newRow("keypad Enter dials") << u"wolf"_s << int(Qt::Key_Enter) << true << u"wolf"_s;
    QTest::newRow("Escape keeps the old name")
        << u"wolf"_s << int(Qt::Key_Escape) << false << u"старый"_s;
    QTest::newRow("cleared field dials nothing")
        << QString() << int(Qt::Key_Return) << true << QString();
    QTest::newRow("at most 255 characters")
        << QString(300, u'ж') << int(Qt::Key_Return) << true << QString(255, u'ж');
}

void TestConnectDialog::typingWorksAsTheInputBox() {
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(bool, dialled);
    QFETCH(QString, value);
    QString name = u"старый"_s;
    FoundCopies found;
    found.setSearch(Search::Running);
    QString title, prompt, initial;
    bool allSelected = false, focused = false;
    const bool ok = runConnect(name, &found, [&](ConnectDialog* d) {
        title = d->windowTitle();
        prompt = d->findChild<QLabel*>()->text();
        initial = d->field()->text();
        allSelected = d->field()->selectedText() == initial;
        focused = QApplication::focusWidget() == d->field();
        // Typing replaces the selected old name.
        if (typed.isEmpty())
            QTest::keyClick(d->field(), Qt::Key_Delete);
        else
            d->field()->insert(typed);
        QTest::keyClick(d->field(), Qt::Key(key));
    });
    QCOMPARE(title, u"С кем соединяемся?"_s);
    QCOMPARE(prompt, u"Введите имя или IP"_s);
    QCOMPARE(initial, u"старый"_s);
    QVERIFY(allSelected);
    QVERIFY(focused);
    QCOMPARE(ok, dialled);
    QCOMPARE(name, value);
}

void TestConnectDialog::foundCopiesUpdateWhileItStands() {
    FoundCopies found;
    found.setSearch(Search::Running);
    found.setCopies({{u"Волк"_s, u"192.0.2.7"_s}});
    QString name;
    QStringList first, second, third;
    QString current;
    runConnect(name, &found, [&](ConnectDialog* d) {
        first = rows(d->list());
        d->list()->setFocus();
        d->list()->setCurrentItem(d->list()->topLevelItem(0));
        found.setCopies({{u"Лиса"_s, u"192.0.2.9"_s}, {u"Волк"_s, u"192.0.2.7"_s}});
        second = rows(d->list());
        // The copy the user stands on stays current as others come.
        current = d->list()->currentItem() ? d->list()->currentItem()->text(1) : QString();
        found.setCopies({});
        third = rows(d->list());
        d->reject();
    });
    QCOMPARE(first, QStringList{u"Волк 192.0.2.7"_s});
    QCOMPARE(second, QStringList({u"Лиса 192.0.2.9"_s, u"Волк 192.0.2.7"_s}));
    QCOMPARE(current, u"192.0.2.7"_s);
    QVERIFY(third.isEmpty());
}

void TestConnectDialog::aFoundCopyIsDialled_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter on it") << u"enter"_s;
    QTest::newRow("double click") << u"double click"_s;
    // Moving to it by keys puts its address in the field, which OK then dials.
    QTest::newRow("arrows, then OK") << u"ok"_s;
}

void TestConnectDialog::aFoundCopyIsDialled() {
    QFETCH(QString, how);
    FoundCopies found;
    found.setSearch(Search::Running);
    found.setCopies({{u"Волк"_s, u"192.0.2.7"_s}, {u"Сова"_s, u"192.0.2.9"_s}});
    QString name = u"старый"_s;
    const bool ok = runConnect(name, &found, [&](ConnectDialog* d) {
        QTreeWidget* list = d->list();
        // From the field to the list by Tab, as someone without a mouse goes.
        QTest::keyClick(d->field(), Qt::Key_Tab);
        QVERIFY(list->hasFocus());
        // It arrives on the first copy, shown as chosen, whose address the field takes.
        QVERIFY(list->currentItem());
        QCOMPARE(list->currentItem()->text(0), u"Волк"_s);
        QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{list->currentItem()});
        QCOMPARE(d->field()->text(), u"192.0.2.7"_s);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->selectedItems(), QList<QTreeWidgetItem*>{list->currentItem()});
        if (!list->currentItem() || list->currentItem()->text(0) != u"Сова"_s)
            QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentItem()->text(0), u"Сова"_s);
        if (how == u"enter"_s) {
            QTest::keyClick(list, Qt::Key_Return);
        } else if (how == u"double click"_s) {
            const QRect r = list->visualItemRect(list->topLevelItem(1));
            // The press, then the second press of a double click, as the window system
            // delivers them.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
            QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(r.center()),
                            list->viewport()->mapToGlobal(QPointF(r.center())), Qt::LeftButton,
                            Qt::LeftButton, {});
            QApplication::sendEvent(list->viewport(), &dbl);
        } else {
            QCOMPARE(d->field()->text(), u"192.0.2.9"_s);
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        }
    });
    QVERIFY(ok);
    QCOMPARE(name, u"192.0.2.9"_s);
}

void TestConnectDialog::saysOnceWhenNoSearchRuns_data() {
    QTest::addColumn<bool>("withList");
    QTest::addColumn<int>("search");
    QTest::addColumn<bool>("said");
    QTest::newRow("search runs") << true << int(Search::Running) << false;
    // Not yet known: the bus has not answered, which is no reason to say anything.
    QTest::newRow("search starting") << true << int(Search::Starting) << false;
    QTest::newRow("no avahi-daemon or no bus") << true << int(Search::Unavailable) << true;
    QTest::newRow("nothing to search with") << false << int(Search::Unavailable) << true;
}

void TestConnectDialog::saysOnceWhenNoSearchRuns() {
    QFETCH(bool, withList);
    QFETCH(int, search);
    QFETCH(bool, said);
    FoundCopies found;
    found.setSearch(Search(search));
    const QString text = u"Автоматический поиск собеседников недоступен."_s;
    QString name;
    int lines = -1;
    bool shown = false, belowList = false;
    const bool ok = runConnect(name, withList ? &found : nullptr, [&](ConnectDialog* d) {
        // The list changing again must not say it twice.
        found.setCopies({{u"Волк"_s, u"192.0.2.7"_s}});
        found.setCopies({});
        lines = 0;
        for (const QLabel* l : d->findChildren<QLabel*>())
            lines += l->text() == text && l->isVisible() ? 1 : 0;
        shown = d->searchLine()->isVisible();
        belowList = d->searchLine()->geometry().top() >= d->list()->geometry().bottom();
        // Typing still works.
        QTest::keyClicks(d->field(), u"wolf"_s);
        QTest::keyClick(d->field(), Qt::Key_Return);
    });
    QCOMPARE(shown, said);
    QCOMPARE(lines, said ? 1 : 0);
    QCOMPARE(belowList, said);
    QVERIFY(ok);
    QCOMPARE(name, u"wolf"_s);
}

void TestConnectDialog::keyboardAndScreenReaderReachEveryControl() {
    FoundCopies found;
    found.setSearch(Search::Unavailable);
    found.setCopies({{u"Волк"_s, u"192.0.2.7"_s}});
    QStringList unusable;
    QList<QWidget*> order;
    QString listName;
    runConnect(*std::make_unique<QString>(), &found, [&](ConnectDialog* d) {
        unusableControls(QAccessible::queryAccessibleInterface(d), QString(), unusable);
        listName = QAccessible::queryAccessibleInterface(d->list())->text(QAccessible::Name);
        // Tab goes round the field, the list and the two buttons.
        for (int i = 0; i < 4; ++i) {
            order << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        order << QApplication::focusWidget();
        d->reject();
    });
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable.join(u'\n')));
    QCOMPARE(listName, u"Найдены в сети"_s);
    QCOMPARE(order.size(), 5);
    QCOMPARE(order.first(), order.last());
    QCOMPARE(QSet<QWidget*>(order.begin(), order.end() - 1).size(), 4);
}

void TestConnectDialog::tabSkipsTheListWhileItIsEmpty() {
    FoundCopies found;
    found.setSearch(Search::Running);
    // Where the keyboard is, by the control's name or, for a button, which of the two.
    const auto focus = [] {
        QWidget* w = QApplication::focusWidget();
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            const auto* box = qobject_cast<const QDialogButtonBox*>(b->parentWidget());
            return box && box->standardButton(b) == QDialogButtonBox::Ok ? u"OK"_s : u"cancel"_s;
        }
        return w ? w->objectName() : QString();
    };
    QStringList empty, listed;
    QString afterGone;
    const auto tabRound = [&](QStringList& order) {
        for (int i = 0; i < 4 && QApplication::focusWidget(); ++i) {
            order << focus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    };
    runConnect(*std::make_unique<QString>(), &found, [&](ConnectDialog* d) {
        tabRound(empty);
        // A copy comes: the list takes the keyboard in its turn; it goes: the field has it.
        found.setCopies({{u"Волк"_s, u"192.0.2.7"_s}});
        tabRound(listed);
        for (int i = 0;
             i < 4 && QApplication::focusWidget() && QApplication::focusWidget() != d->list(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == d->list()) {
            found.setCopies({});
            afterGone = focus();
        }
        d->reject();
    });
    // OK is where the first round of four ends.
    QCOMPARE(empty, QStringList({u"name"_s, u"OK"_s, u"cancel"_s, u"name"_s}));
    QCOMPARE(listed, QStringList({u"OK"_s, u"cancel"_s, u"name"_s, u"found"_s}));
    QCOMPARE(afterGone, u"name"_s);
}

QTEST_MAIN(TestConnectDialog)
#include "tst_connectdialog.moc"
