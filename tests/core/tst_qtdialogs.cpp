// The real boxes the program shows, read while they are open.
#include "core/guard.h"
#include "core/qtdialogs.h"
#include "core/qttexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Seen {
    bool open = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
    QRect geometry;
};

// Runs `show`, which opens a message box and waits for it; reads the box from inside its
// loop and closes it with OK.
template <typename Show> Seen whileOpen(Show show) {
    Seen seen;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        seen = {true,           box->windowTitle(),     box->text(),
                box->icon(),    box->standardButtons(), box->parentWidget(),
                box->geometry()};
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    poll.start();
    show();
    return seen;
}

} // namespace

class TestQtDialogs : public QObject {
    Q_OBJECT
private slots:
    void boxesTakeTheApplicationTitle_data();
    void boxesTakeTheApplicationTitle();
    void boxOutlivesAWindowThatGoesByItself();
    void errorsWhileTheBoxStandsShowInIt();
    void boxStandsOverTheWindowItConcerns_data();
    void boxStandsOverTheWindowItConcerns();
    void qtTextsAreRussian_data();
    void qtTextsAreRussian();
};

void TestQtDialogs::boxesTakeTheApplicationTitle_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("title");
    QTest::newRow("error box") << true << u"Tolchat"_s;
    QTest::newRow("plain message") << false << u"Tolchat"_s;
    // Whatever the title is, and not the application's file name.
    QTest::newRow("error box, another title") << true << u"Другое имя"_s;
    QTest::newRow("plain message, another title") << false << u"Другое имя"_s;
}

void TestQtDialogs::boxesTakeTheApplicationTitle() {
    QFETCH(bool, error);
    QFETCH(QString, title);
    QApplication::setApplicationName(u"tolchat-tests"_s);
    QApplication::setApplicationDisplayName(title);
    QtDialogs dialogs;
    const QString text = u"Нет соединения с собеседником."_s;
    const Seen seen = whileOpen([&] {
        if (error)
            dialogs.errorBox(text);
        else
            dialogs.plainMessage(text);
    });
    QVERIFY(seen.open);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.icon, error ? QMessageBox::Critical : QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// The errors raised while the general error box is open show in that box; no second box
// opens over it.
void TestQtDialogs::errorsWhileTheBoxStandsShowInIt() {
    QtDialogs dialogs;
    Guard guard(dialogs);
    Seen seen;
    int boxes = 0;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        guard([] { throw Error(u"Вторая"_s); });
        guard([] { throw Error(u"Третья"_s); });
        for (QWidget* w : QApplication::topLevelWidgets())
            boxes += qobject_cast<QMessageBox*>(w) && w->isVisible() ? 1 : 0;
        seen = {true,           box->windowTitle(),     box->text(),
                box->icon(),    box->standardButtons(), box->parentWidget(),
                box->geometry()};
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    guard([] { throw Error(u"Первая"_s); });
    QVERIFY(seen.open);
    QCOMPARE(boxes, 1);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.text,
             u"Первая.\n\nПока это окно было открыто, произошли ещё ошибки:\nВторая.\nТретья."_s);
}

// The active window deletes itself while a box opened over it stands; the box must not go
// with it (it lives on the caller's stack).
void TestQtDialogs::boxOutlivesAWindowThatGoesByItself() {
    auto* transient = new QWidget;
    transient->setAttribute(Qt::WA_DeleteOnClose);
    transient->show();
    QApplication::setActiveWindow(transient);
    QTRY_COMPARE(QApplication::activeWindow(), transient);
    QPointer<QWidget> gone(transient);
    QtDialogs dialogs;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (gone) {
            gone->close();
            return;
        }
        poll.stop();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(0);
    dialogs.errorBox(u"Ошибка"_s);
    QVERIFY(!gone);
}

void TestQtDialogs::boxStandsOverTheWindowItConcerns_data() {
    QTest::addColumn<QString>("active"); // the program's window that is active, if any
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<QString>("over"); // the window the box stands over
    QTest::newRow("none active") << u"none"_s << true << u"window"_s;
    QTest::newRow("another window active") << u"other"_s << true << u"other"_s;
    QTest::newRow("the window active") << u"window"_s << true << u"window"_s;
    // Over a hidden window the box would go where that window was last.
    QTest::newRow("none active, the window hidden") << u"none"_s << false << u"none"_s;
}

// A box that a peer's message opens while the user works elsewhere, or one that follows
// another box, has no active window to go on: it stands over the window it concerns.
void TestQtDialogs::boxStandsOverTheWindowItConcerns() {
    QFETCH(QString, active);
    QFETCH(bool, windowShown);
    QFETCH(QString, over);
    // Away from the screen's middle, so that centred on the window and on the screen differ.
    QWidget window, other;
    window.setGeometry(420, 300, 300, 200);
    other.setGeometry(20, 20, 300, 200);
    for (QWidget* w : {&window, &other}) {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    if (!windowShown)
        window.hide();
    const QHash<QString, QWidget*> named{
        {u"none"_s, nullptr}, {u"window"_s, &window}, {u"other"_s, &other}};
    QApplication::setActiveWindow(named.value(active));
    QTRY_COMPARE(QApplication::activeWindow(), named.value(active));
    QtDialogs dialogs;
    dialogs.setWindow(&window);
    const Seen seen = whileOpen([&] { dialogs.plainMessage(u"Неудалось поменять порт."_s); });
    QVERIFY(seen.open);
    QCOMPARE(seen.parent, named.value(over));
    if (QWidget* parent = named.value(over)) {
        const QPoint off = seen.geometry.center() - parent->geometry().center();
        QVERIFY2(off.manhattanLength() <= 2, qPrintable(u"%1, %2"_s.arg(off.x()).arg(off.y())));
    }
}

void TestQtDialogs::qtTextsAreRussian_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("yes or no") << u"yes/no"_s << QStringList{u"Да"_s, u"Нет"_s};
    QTest::newRow("ok or cancel") << u"ok/cancel"_s << QStringList{u"OK"_s, u"Отмена"_s};
    QTest::newRow("open a file") << u"open"_s << QStringList{u"Открыть"_s, u"Отмена"_s};
    QTest::newRow("save a file") << u"save"_s << QStringList{u"Сохранить"_s, u"Отмена"_s};
}

// Qt's own buttons read in the program's language, and the file dialogs show their columns
// (size, type, date) whole.
void TestQtDialogs::qtTextsAreRussian() {
    QFETCH(QString, dialog);
    QFETCH(QStringList, buttons);
    // As a new user meets them: Qt's file dialog keeps its column widths from the last time,
    // in a settings file that test mode moves away from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QSettings(QSettings::UserScope, u"QtProject"_s).remove(u"FileDialog"_s);
    QTranslator translator;
    QVERIFY(qttexts::install(translator));
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    // A folder with a file, so that the file dialog's columns have something to show.
    QTemporaryDir folder;
    QFile file(folder.filePath(u"Отчёт за декабрь.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });

    QStringList seen;
    QStringList cutColumns;
    bool shown = false;
    QElapsedTimer sinceShown;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            auto* list = files->findChild<QTreeView*>();
            // Wait until the folder is read: the columns are sized to what they show.
            if (!list || !list->isVisible() || list->model()->rowCount(list->rootIndex()) == 0)
                return;
            // A column is cut when a text in it is wider than the column. The model fills in
            // the types and the layout follows a little later: given a few seconds, no column
            // may stay cut.
            if (!sinceShown.isValid())
                sinceShown.start();
            cutColumns.clear();
            QAbstractItemModel* model = list->model();
            for (int column = 1; column < list->header()->count(); ++column) {
                int widest = list->header()->sectionSizeHint(column);
                for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
                    const QModelIndex at = model->index(row, column, list->rootIndex());
                    widest = qMax(
                        widest, list->fontMetrics().horizontalAdvance(model->data(at).toString()));
                }
                if (list->header()->sectionSize(column) < widest)
                    cutColumns.append(model->headerData(column, Qt::Horizontal).toString());
            }
            if (!cutColumns.isEmpty() && sinceShown.elapsed() < 5000)
                return;
        }
        poll.stop();
        shown = true;
        for (QAbstractButton* b : modal->findChild<QDialogButtonBox*>()->buttons())
            seen.append(b->text().remove(u'&'));
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    poll.start();
    QtDialogs dialogs;
    if (dialog == u"yes/no"_s)
        dialogs.messageBox(u"Сохранить?"_s, u"Tolchat"_s, Dialogs::Icon::None,
                           Dialogs::Buttons::YesNo);
    else if (dialog == u"ok/cancel"_s)
        dialogs.messageBox(u"Продолжить?"_s, u"Tolchat"_s, Dialogs::Icon::None,
                           Dialogs::Buttons::OkCancel);
    else if (dialog == u"open"_s)
        QCOMPARE(dialogs.openFileName(), QString());
    else
        QCOMPARE(dialogs.saveFileName(u"Получено.txt"_s), QString());
    QVERIFY(shown);
    QCOMPARE(seen, buttons);
    QVERIFY2(cutColumns.isEmpty(), qPrintable(cutColumns.join(u", "_s)));
}

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
