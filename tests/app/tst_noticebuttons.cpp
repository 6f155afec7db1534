// The buttons on the notices of two real copies: "Открыть" brings the chat up, "Сохранить..."
// the file window with its save.
#include "twocopies.h"

#include <QFile>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class TestNoticeButtons : public QObject {
    Q_OBJECT
private slots:
    void openBringsTheChatUp();
    void saveOpensTheSaveOfTheFile();
};

void TestNoticeButtons::openBringsTheChatUp() {
    TwoCopies t;
    QVERIFY(t.connect());
    // b's user is in another program, b's window minimised.
    t.b.form().show();
    t.b.form().showMinimized();
    t.a.form().show();
    t.a.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.a.form()));
    t.a.links().sendChat(u"привет"_s);
    QTRY_COMPARE(t.b.desktop.notices.size(), 1);
    QCOMPARE(t.b.desktop.actions.first().label, u"Открыть"_s);
    // The click is the user's own: the window comes up and takes the keyboard.
    t.b.desktop.actions.first().run();
    QVERIFY(QTest::qWaitForWindowActive(&t.b.form()));
    QVERIFY(!(t.b.form().windowState() & Qt::WindowMinimized));
    QVERIFY(t.b.dialogs.errors().isEmpty());
}

void TestNoticeButtons::saveOpensTheSaveOfTheFile() {
    TwoCopies t;
    QVERIFY(t.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Смета.xls"_s);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    t.a.form().show();
    t.b.form().show();
    t.b.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.b.form()));
    t.b.dialogs.queue({true, path, {}, {}});
    t.b.files().ui.Search->click();
    t.b.files().ui.BSend->click();
    QTRY_VERIFY(t.a.files().ui.BSave->isEnabled());
    QCOMPARE(t.a.desktop.actions.size(), 1);
    QCOMPARE(t.a.desktop.actions.first().label, u"Сохранить..."_s);

    const QString saved = dir.filePath(u"saved.xls"_s);
    t.a.dialogs.queue({true, saved, {}, {}});
    t.a.desktop.actions.first().run();
    QVERIFY(QTest::qWaitForWindowActive(&t.a.files()));
    const auto saves = t.a.dialogs.shown(ScriptedDialogs::Kind::Save);
    QCOMPARE(saves.size(), 1);
    QCOMPARE(saves.first().prompt, u"Смета.xls"_s);
    QVERIFY(QFile::exists(saved));
    QVERIFY(!t.a.files().ui.BSave->isEnabled());
    // Saved already, the button has nothing left to save and asks nothing.
    t.a.desktop.actions.first().run();
    QCOMPARE(t.a.dialogs.shown(ScriptedDialogs::Kind::Save).size(), 1);
    QVERIFY(t.a.dialogs.errors().isEmpty());
}

QTEST_MAIN(TestNoticeButtons)
#include "tst_noticebuttons.moc"
