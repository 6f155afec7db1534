// Two real copies chatting: lines and selections on the wire, received text, the highlight,
// Words.txt.
#include "filesends.h"

#include "app/editmenus.h"
#include "app/phraselist.h"
#include "app/phraserules.h"
#include "app/textchat.h"
#include "core/text.h"
#include "support/fakeresolver.h"
#include "support/palettewatch.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList lines(const QPlainTextEdit* memo) {
    const QString all = memo->toPlainText();
    return all.isEmpty() ? QStringList() : all.split(u'\n');
}

// Types `text` into the editor and presses Enter, as the user does.
void typeLine(QPlainTextEdit* memo, const QString& text) {
    memo->setFocus();
    // One key per character, coded as the desktop codes a letter key: its capital letter.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, memo, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
    QTest::keyClick(memo, Qt::Key_Return);
}

void setCaret(QPlainTextEdit* memo, int position, int anchor = -1) {
    QTextCursor c = memo->textCursor();
    c.setPosition(anchor < 0 ? position : anchor);
    c.setPosition(position, QTextCursor::KeepAnchor);
    memo->setTextCursor(c);
}

} // namespace

class TestChatCopies : public QObject {
    Q_OBJECT
private slots:
    // The phrase list's orders expected below are the English ones, whatever language the
    // machine speaks.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void aBusyPortSaysWhatToDo_data();
    void aBusyPortSaysWhatToDo();
    void chatInBothDirections();
    void bytesOnTheWire_data();
    void bytesOnTheWire();
    void bytesFromTheWire();
    void endlessLineFromThePeerShowsInPieces();
    void enterInTheMiddleOfALine();
    void emptyLineSendsNothing();
    void commandOnlyMode();
    void multiLineSelectionArrivesAsThatManyLines();
    void longLineGoesOutAsItsFirst4096Characters();
    void textsSentTogetherShowAsOneLine();
    void highlightLastsUntilAfterTheLastText();
    void receivedTextBringsTheLastActiveWindowForward();
    void receivedTextIsNoticedWhileTheUserIsElsewhere_data();
    void receivedTextIsNoticedWhileTheUserIsElsewhere();
    void noticeNamesThePeerAsDialled();
    void windowOpensReadyForTyping();
    void wordsTxtIsLoadedAtStartUp();
    void unreadableWordsTxtAtStartUp();
    void firstAddWritesTheBuiltInsAndTheNewPhrase();
    void theListUsedBeforeWordsTxtIsReadReadsItFirst();
};

void TestChatCopies::chatInBothDirections() {
    TwoCopies t;
    QVERIFY(t.connect());
    typeLine(t.b.form().ui.Memo1, u"Привет, как дела?"_s);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList{u"Привет, как дела?"_s});
    typeLine(t.a.form().ui.Memo1, u"Fine, thanks!"_s);
    QTRY_COMPARE(lines(t.b.form().ui.Memo2), QStringList{u"Fine, thanks!"_s});
    typeLine(t.b.form().ui.Memo1, u"Good"_s);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList({u"Привет, как дела?"_s, u"Good"_s}));
    // Each pane holds only what the other side sent, without names or times.
    QCOMPARE(lines(t.b.form().ui.Memo2), QStringList{u"Fine, thanks!"_s});
    QCOMPARE(t.b.form().ui.Memo1->toPlainText(), u"Привет, как дела?\nGood\n"_s);
}

void TestChatCopies::bytesOnTheWire_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("selection");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Cyrillic line") << u"Ёжик съел 5 яблок!"_s << false
                                   << QByteArray("\xa8\xe6\xe8\xea \xf1\xfa\xe5\xeb 5 "
                                                 "\xff\xe1\xeb\xee\xea!");
    QTest::newRow("selection over lines, CR LF between")
        << u"Да\nнет"_s << true << QByteArray("\xc4\xe0\r\n\xed\xe5\xf2");
    QTest::newRow("outside Windows-1251") << u"日本 ok"_s << false << QByteArray("?? ok");
}

void TestChatCopies::bytesOnTheWire() {
    QFETCH(QString, typed);
    QFETCH(bool, selection);
    QFETCH(QByteArray, bytes);
    TestCopy a(1);
    QTcpSocket raw;
    QVERIFY(dialAsPeer(a, raw));
    QTRY_COMPARE(a.links().ServerSocket.connectionCount(), 1);
    QVERIFY(a.links().ServerRole);

    TChatForm& f = a.form();
    f.ui.Memo1->setPlainText(typed);
    if (selection) {
        f.ui.Memo1->selectAll();
        f.menus->N14->trigger();
    } else {
        f.ui.Memo1->moveCursor(QTextCursor::End);
        QTest::keyClick(f.ui.Memo1, Qt::Key_Return);
    }
    // A full stop after the text shows that nothing else went out with it.
    f.links.sendChat(u"."_s);
    QByteArray got;
    QTRY_VERIFY((got += raw.readAll()).endsWith('.'));
    QCOMPARE(got, bytes + '.');
}

void TestChatCopies::bytesFromTheWire() {
    TestCopy a(1);
    QTcpSocket raw;
    QVERIFY(dialAsPeer(a, raw));
    QTRY_COMPARE(a.links().ServerSocket.connectionCount(), 1);
    raw.write("\xcf\xf0\xe8\xe2\xe5\xf2!\r\n\xca\xe0\xea \xe4\xe5\xeb\xe0?");
    QTRY_COMPARE(lines(a.form().ui.Memo2), QStringList({u"Привет!"_s, u"Как дела?"_s}));
}

void TestChatCopies::endlessLineFromThePeerShowsInPieces() {
    TestCopy a(1);
    QTcpSocket raw;
    QVERIFY(dialAsPeer(a, raw));
    QTRY_COMPARE(a.links().ServerSocket.connectionCount(), 1);
    // One line without a break or a space, all of it there before the copy reads, and the
    // peer gone right after it.
    const QByteArray sent(3 * TextChat::MaxRead + 5, 'w');
    raw.write(sent);
    QVERIFY(raw.waitForBytesWritten(5000));
    raw.disconnectFromHost();
    QTRY_COMPARE(a.status(), u"Ожидание соединения..."_s);
    QPlainTextEdit* memo = a.form().ui.Memo2;
    QCOMPARE(memo->toPlainText().remove(u'\n').size(), sent.size());
    const QStringList shown = lines(memo);
    QVERIFY(shown.size() >= 4);
    for (const QString& line : shown)
        QVERIFY(line.size() <= TextChat::MaxRead);
    QCOMPARE(shown.join(QString()), QString::fromLatin1(sent));
}

void TestChatCopies::enterInTheMiddleOfALine() {
    TwoCopies t;
    QVERIFY(t.connect());
    QPlainTextEdit* memo = t.b.form().ui.Memo1;
    memo->setPlainText(u"hello world"_s);
    setCaret(memo, 5);
    QTest::keyClick(memo, Qt::Key_Return);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList{u"hello world"_s});
    QCOMPARE(memo->toPlainText(), u"hello\n world"_s);
}

void TestChatCopies::emptyLineSendsNothing() {
    TwoCopies t;
    QVERIFY(t.connect());
    QPlainTextEdit* memo = t.b.form().ui.Memo1;
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_Return);
    // Anything the empty lines had sent would show before this one.
    typeLine(memo, u"after"_s);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList{u"after"_s});
}

void TestChatCopies::commandOnlyMode() {
    TwoCopies t;
    QVERIFY(t.connect());
    TChatForm& f = t.b.form();
    f.ui.grpCommand->click();
    QCOMPARE(f.grpIndex(), 1);
    typeLine(f.ui.Memo1, u"first"_s);
    typeLine(f.ui.Memo1, u"second"_s);
    QCOMPARE(f.ui.Memo1->toPlainText(), u"first\nsecond\n"_s);
    setCaret(f.ui.Memo1, 2);
    f.menus->N13->trigger();
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList{u"first"_s});
}

void TestChatCopies::multiLineSelectionArrivesAsThatManyLines() {
    TwoCopies t;
    QVERIFY(t.connect());
    TChatForm& f = t.a.form(); // the accepting side this time
    f.ui.Memo1->setPlainText(u"один\nдва\nтри\nчетыре"_s);
    setCaret(f.ui.Memo1, 11, 2); // from "ин" to "тр"
    f.menus->N14->trigger();
    QTRY_COMPARE(lines(t.b.form().ui.Memo2), QStringList({u"ин"_s, u"два"_s, u"тр"_s}));
    QCOMPARE(f.ui.Memo1->textCursor().selectedText(), u"ин\u2029два\u2029тр"_s);
}

void TestChatCopies::longLineGoesOutAsItsFirst4096Characters() {
    TwoCopies t;
    QVERIFY(t.connect());
    QPlainTextEdit* memo = t.b.form().ui.Memo1;
    memo->setPlainText(QString(4096, u'ж') + u"хвост"_s);
    setCaret(memo, 10);
    QTest::keyClick(memo, Qt::Key_Return);
    t.b.links().sendChat(u"."_s);
    // However the bytes were cut on the way, they add up to the first 4096 characters.
    QTRY_VERIFY(t.a.form().ui.Memo2->toPlainText().endsWith(u'.'));
    QCOMPARE(t.a.form().ui.Memo2->toPlainText().remove(u'\n'), QString(4096, u'ж') + u"."_s);
}

void TestChatCopies::textsSentTogetherShowAsOneLine() {
    TwoCopies t;
    QVERIFY(t.connect());
    QPlainTextEdit* memo = t.b.form().ui.Memo1;
    // Both lines go out before the event loop turns, so they travel and arrive together.
    memo->setPlainText(u"Привет\nмир"_s);
    setCaret(memo, 3);
    QTest::keyClick(memo, Qt::Key_Return);
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo, Qt::Key_Return);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList{u"Приветмир"_s});
}

void TestChatCopies::highlightLastsUntilAfterTheLastText() {
    TwoCopies t;
    QVERIFY(t.connect());
    QPlainTextEdit* memo = t.a.form().ui.Memo2;
    t.a.form().ui.HLight->click();
    QVERIFY(t.a.form().ui.HLight->isChecked());
    const QColor face = memo->palette().color(QPalette::Base);
    const QColor lit = memo->palette().color(QPalette::Active, QPalette::Highlight);

    QElapsedTimer clock;
    QList<qint64> arrivals;
    QList<std::pair<qint64, QColor>> changes;
    // What happened, in order; "turn" is the event loop's first turn after a text showed.
    QStringList order;
    connect(memo, &QPlainTextEdit::textChanged, this, [&] {
        arrivals.append(clock.elapsed());
        order.append(u"text"_s);
        QTimer::singleShot(0, this, [&] { order.append(u"turn"_s); });
    });
    PaletteWatch watch(memo, [&] {
        changes.append({clock.elapsed(), memo->palette().color(QPalette::Base)});
        order.append(u"light"_s);
        // The second text goes out while the first one's light is on, well after the first.
        if (changes.size() == 1)
            QTimer::singleShot(700, this, [&] { t.b.links().sendChat(u"two"_s); });
    });

    clock.start();
    t.b.links().sendChat(u"one"_s);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
    QCOMPARE(lines(memo), QStringList({u"one"_s, u"two"_s}));
    QCOMPARE(arrivals.size(), 2);
    QCOMPARE(changes[0].second, lit);
    QCOMPARE(changes[1].second, face);
    // On as the first text shows, before the loop turns; the second keeps it on.
    QCOMPARE(order,
             QStringList({u"text"_s, u"light"_s, u"turn"_s, u"text"_s, u"turn"_s, u"light"_s}));
    // Out 2000 ms after the second text; the allowance is the clock's rounding.
    QVERIFY2(changes[1].first >= arrivals[1] + TextChat::HighlightMs - 2,
             qPrintable(u"out at %1 ms, texts at %2 and %3 ms"_s.arg(changes[1].first)
                            .arg(arrivals[0])
                            .arg(arrivals[1])));
}

void TestChatCopies::receivedTextBringsTheLastActiveWindowForward() {
    TwoCopies t;
    QVERIFY(t.connect());
    t.a.form().show();
    t.a.files().show();
    t.a.files().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.a.files()));
    t.b.form().show();
    t.b.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.b.form()));

    // The user types in another program: the window is only marked, the keys stay there.
    typeLine(t.b.form().ui.Memo1, u"эй"_s);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList{u"эй"_s});
    QCOMPARE(t.a.desktop.alerts, QList<QWidget*>{&t.a.files()});
    // An activation asked for would show within this wait.
    QVERIFY(!QTest::qWaitFor([&] { return QApplication::activeWindow() != &t.b.form(); }, 300));
    QCOMPARE(QApplication::focusWidget(), t.b.form().ui.Memo1);

    // A hidden window is neither marked nor brought back.
    t.a.files().hide();
    typeLine(t.b.form().ui.Memo1, u"ещё"_s);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2).size(), 2);
    QVERIFY(t.a.files().isHidden());
    QCOMPARE(t.a.desktop.alerts.size(), 1);
    QCOMPARE(QApplication::activeWindow(), &t.b.form());

    // While the user works in the copy, the last active window comes to the front.
    t.a.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.a.form()));
    t.a.files().show();
    t.a.files().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.a.files()));
    t.b.links().ClientSocket.sendText(u"и ещё"_s);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2).size(), 3);
    QCOMPARE(QApplication::activeWindow(), &t.a.files());
    QCOMPARE(t.a.desktop.alerts.size(), 1);
}

void TestChatCopies::receivedTextIsNoticedWhileTheUserIsElsewhere_data() {
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("noticed");
    QTest::newRow("main window") << u"main"_s << false;
    QTest::newRow("file window") << u"files"_s << false;
    QTest::newRow("a box of the main window") << u"box"_s << false;
    // The other copy stands for any other program.
    QTest::newRow("another program") << u"other"_s << true;
}

void TestChatCopies::receivedTextIsNoticedWhileTheUserIsElsewhere() {
    QFETCH(QString, active);
    QFETCH(bool, noticed);
    TwoCopies t;
    QVERIFY(t.connect());
    t.a.form().show();
    t.a.files().show();
    t.b.form().show();
    QDialog box(&t.a.form());
    box.show();
    const QHash<QString, QWidget*> windows{{u"main"_s, &t.a.form()},
                                           {u"files"_s, &t.a.files()},
                                           {u"box"_s, &box},
                                           {u"other"_s, &t.b.form()}};
    // The main window is the one to come forward: activate it before the window under test.
    t.a.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.a.form()));
    windows[active]->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(windows[active]));

    t.b.links().ClientSocket.sendText(u"Привет!\r\nКак дела?"_s);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList({u"Привет!"_s, u"Как дела?"_s}));
    const QList<FakeDesktop::Notice> expected{{t.b.address.toString(), u"Привет! Как дела?"_s}};
    QCOMPARE(t.a.desktop.notices, noticed ? expected : QList<FakeDesktop::Notice>());
    // Elsewhere, the window is marked besides the notice and the keyboard stays where it
    // was; an activation asked for would show within this wait.
    QCOMPARE(t.a.desktop.alerts, noticed ? QList<QWidget*>{&t.a.form()} : QList<QWidget*>());
    QVERIFY(!QTest::qWaitFor([&] { return QApplication::activeWindow() != windows[active]; }, 300));
}

// The dialler knows its peer by the name it was given; the listener only by the address.
void TestChatCopies::noticeNamesThePeerAsDialled() {
    FakeResolver names; // outlives the copies that ask it
    TwoCopies t;
    names.hosts.insert(u"alice-pc"_s, t.a.address);
    t.b.links().setResolver(&names);
    t.b.dialogs.queueInput(u"alice-pc"_s);
    t.b.form().ui.SpeedButton1->click();
    QVERIFY(QTest::qWaitFor([&] { return TwoCopies::linksStand(t.a, t.b); }, 5000));
    typeLine(t.a.form().ui.Memo1, u"ping"_s);
    QTRY_COMPARE(lines(t.b.form().ui.Memo2), QStringList{u"ping"_s});
    typeLine(t.b.form().ui.Memo1, u"pong"_s);
    QTRY_COMPARE(lines(t.a.form().ui.Memo2), QStringList{u"pong"_s});
    QCOMPARE(t.b.desktop.notices, (QList<FakeDesktop::Notice>{{u"alice-pc"_s, u"ping"_s}}));
    QCOMPARE(t.a.desktop.notices,
             (QList<FakeDesktop::Notice>{{t.b.address.toString(), u"pong"_s}}));
}

void TestChatCopies::windowOpensReadyForTyping() {
    TestCopy a(1);
    a.form().show();
    a.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&a.form()));
    QCOMPARE(QApplication::focusWidget(), a.form().ui.Memo1);
}

void TestChatCopies::wordsTxtIsLoadedAtStartUp() {
    TestCopy a(1, false);
    writeFile(a.data.filePath(u"Words.txt"_s), text::encode(u"Пока\r\nJOKER\r\nabc\r\n"_s));
    a.start();
    // Read after the window's first frame.
    QTRY_COMPARE(a.form().phrases->entries(), QStringList({u"abc"_s, u"JOKER"_s, u"Пока"_s}));
    QVERIFY(a.dialogs.errors().isEmpty());
    QCOMPARE(a.form().ui.lst->count(), 3);
    QVERIFY(a.form().ui.lst->isHidden());
}

void TestChatCopies::unreadableWordsTxtAtStartUp() {
    TestCopy a(1, false);
    QVERIFY(QDir(a.data.path()).mkdir(u"Words.txt"_s));
    a.start();
    QTRY_COMPARE(a.dialogs.errors().size(), 1);
    QVERIFY(a.dialogs.errors().first().contains(u"Words.txt"_s));
    QCOMPARE(a.form().phrases->entries(), phrases::builtIn());
    // The later steps of the set-up still ran.
    QVERIFY(a.links().ServerSocket.isActive());
    QCOMPARE(a.form().minimumHeight(), 2 * a.form().ui.Memo1->height() + 140 - 27);
}

// Words.txt waits for the window's first frame; a use of the list before then reads it first, so
// an added phrase joins the file's lines instead of writing the built-ins over them, and the
// file's "NoJokes" refuses pranks already.
void TestChatCopies::theListUsedBeforeWordsTxtIsReadReadsItFirst() {
    TestCopy a(1, false);
    const QString words = a.data.filePath(u"Words.txt"_s);
    writeFile(words, text::encode(u"NoJokes\r\nПока\r\n"_s));
    a.start();
    a.form().ui.Memo2->setPlainText(u"abc"_s);
    a.form().ui.Memo2->selectAll();
    a.form().menus->MenuItem2->trigger();
    const QStringList expected{u"abc"_s, u"NoJokes"_s, u"Пока"_s};
    QCOMPARE(a.form().phrases->entries(), expected);
    QCOMPARE(text::readLines(words), expected);
    QVERIFY(a.form().phrases->contains(u"nojokes"_s));
    // The load put off, run now, has nothing left to do.
    QCoreApplication::processEvents();
    QCOMPARE(a.form().phrases->entries(), expected);
    QCOMPARE(text::readLines(words), expected);
    QVERIFY(a.dialogs.errors().isEmpty());
}

void TestChatCopies::firstAddWritesTheBuiltInsAndTheNewPhrase() {
    QTemporaryDir work;
    {
        TestCopy a(1, false);
        a.data.setAutoRemove(true);
        a.start();
        a.form().ui.Memo2->setPlainText(u"Ну, пока!"_s);
        a.form().ui.Memo2->selectAll();
        a.form().menus->MenuItem2->trigger();
        QVERIFY(QFile::copy(a.data.filePath(u"Words.txt"_s), work.filePath(u"Words.txt"_s)));
    }
    TestCopy b(1, false);
    QFile::remove(b.data.filePath(u"Words.txt"_s));
    QVERIFY(QFile::copy(work.filePath(u"Words.txt"_s), b.data.filePath(u"Words.txt"_s)));
    b.start();
    QStringList expected = phrases::builtIn();
    expected.insert(phrases::Order().insertRow(expected, u"Ну, пока!"_s), u"Ну, пока!"_s);
    QTRY_COMPARE(b.form().phrases->entries(), expected);
    QVERIFY(b.form().phrases->contains(u"ну, ПОКА!"_s));
}

void TestChatCopies::aBusyPortSaysWhatToDo_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("advice");
    const QString secondCopy =
        u"чтобы запустить на этом компьютере вторую копию программы, запустите обе с ключом "
        u"--bind и разными адресами (например, 127.0.0.1 и 127.0.0.2)."_s;
    QTest::newRow("chat port") << 1030
                               << u"Ошибка сокета 10048: адрес уже используется (порт 1030)"_s
                               << u"Порт 1030 занят, возможно, уже запущенной программой: выберите "
                                  u"другой кнопкой «Сменить порт» или, "_s +
                                      secondCopy;
    // "Сменить порт" leaves the file port where it is, so only the second way is offered.
    QTest::newRow("file port") << 7777
                               << u"Файлы не будут приниматься: не удалось открыть порт 7777. "
                                  u"Ошибка сокета 10048: адрес уже используется."_s
                               << u"Порт 7777 занят, возможно, уже запущенной программой; "_s +
                                      secondCopy;
}

// Another program (most often another copy) holds a port at start: the box says so as before,
// and its last line says how to get past it.
void TestChatCopies::aBusyPortSaysWhatToDo() {
    QFETCH(int, port);
    QFETCH(QString, error);
    QFETCH(QString, advice);
    TestCopy a(1, false);
    QTcpServer squatter;
    QVERIFY(squatter.listen(a.address, quint16(port)));
    a.start();
    QCOMPARE(a.dialogs.errors(), QStringList{error + u'\n' + advice});
}

QTEST_MAIN(TestChatCopies)
#include "tst_chatcopies.moc"
