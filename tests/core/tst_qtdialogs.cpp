// The real boxes the program shows, read while they are open.
#include "core/guard.h"
#include "core/qtdialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Seen {
    bool open = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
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
        seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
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
        seen = {true, box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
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

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
