// The phrase list on real widgets: Words.txt both ways, adding, calling up, choosing, leaving.
#include "app/phraselist.h"
#include "app/phraserules.h"
#include "core/numberfield.h"
#include "core/text.h"
#include "support/fakedesktop.h"
#include "support/scripteddialogs.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A file that is not there and an empty one compare equal here, because a null QByteArray equals
// an empty one. Tests that must tell them apart check QFile::exists as well.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is flushed and closed when f goes out of scope, so the bytes are on disk before the
// caller goes on. A failed QVERIFY marks the test failed but returns from this helper, not from
// the test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A main window reduced to what the list touches.
struct Window {
    // Both folders are removed together with the Window, so nothing written by one test reaches
    // the next.
    QTemporaryDir dir;     // the data folder
    QTemporaryDir started; // the folder the copy was started in
    ScriptedDialogs dialogs;
    FakeDesktop desktop;
    Environment env;
    // Runs an action and turns an Error thrown in it into an entry of dialogs.errors(). It holds
    // dialogs, so it has to be declared after it.
    Guard guard{dialogs};
    // The widgets below are its children and are freed with it; the raw pointers own nothing.
    QWidget form;
    QWidget* Panel1 = new QWidget(&form);
    QPlainTextEdit* Memo1 = new QPlainTextEdit(&form);
    QLineEdit* other = new QLineEdit(&form);
    QWidget* JPan = new QWidget(Panel1);
    NumberField* s = new NumberField(1, 99, 10, JPan); // the prank panel's number field
    QListWidget* lst = new QListWidget(&form);
    // Declared after form, so it is destroyed first, while the widgets it was given still exist.
    std::unique_ptr<PhraseList> list;
    QStringList notices;

    Window() {
        // The environment is filled before the PhraseList is built from it. The two folders
        // differ, which lets tests tell Words.txt in the data folder from an older one in the
        // starting folder.
        env.dataDir = dir.path();
        env.workDir = started.path();
        env.dialogs = &dialogs;
        env.desktop = &desktop;
        form.resize(400, 400);
        // The children inherit this font, and the row height of the list follows from it.
        // showsWholeRows counts on it to fit five rows into the 69 pixels set below.
        QFont small = form.font(); // the main window's 10-pixel font
        small.setPixelSize(10);
        form.setFont(small);
        Panel1->setGeometry(0, 2, 392, 124);
        Memo1->setGeometry(0, 126, 392, 115);
        other->setGeometry(0, 250, 100, 20);
        JPan->setGeometry(400, 0, 146, 93);
        JPan->hide();
        s->setGeometry(10, 10, 60, 20);
        lst->setGeometry(80, 200, 193, 69);
        list = std::make_unique<PhraseList>(PhraseList::View{lst, Memo1, Panel1, JPan}, env, guard);
        list->onNotice = [this](const QString& text) { notices.append(text); };
    }
    // The list's context menu, as a right click opens it.
    QMenu* openMenu() {
        QMenu* menu = lst->findChild<QMenu*>();
        if (!menu)
            return nullptr;
        // The signal is emitted directly instead of sending a mouse event. The handler has to
        // return with the menu still open: a menu run with exec would hold this line until it was
        // closed. The caller closes the menu.
        emit lst->customContextMenuRequested(QPoint(5, 5));
        if (!QTest::qWaitFor([&] { return menu->isVisible(); }))
            return nullptr;
        return menu;
    }
    QString words() const { return env.inDataDir(u"Words.txt"_s); }
    QString olderWords() const { return env.inWorkDir(u"Words.txt"_s); }
    void show() {
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }
    // The match is case-sensitive, so "JOKER" and "joker" are different rows. Of equal rows the
    // first is taken.
    void select(const QString& phrase) {
        const QList<QListWidgetItem*> found = lst->findItems(phrase, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        lst->setCurrentItem(found.first());
    }
    void doubleClick(const QString& phrase) {
        const QList<QListWidgetItem*> found = lst->findItems(phrase, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        // A row outside the visible part has no clickable place in the viewport, so it is scrolled
        // in before its rectangle is asked for.
        lst->scrollToItem(found.first());
        const QPoint at = lst->visualItemRect(found.first()).center();
        // A plain click comes first, as from a real mouse, and makes the row the selected one. The
        // events go to the viewport, which is the widget that receives the mouse in an item view.
        QTest::mouseClick(lst->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(lst->viewport(), Qt::LeftButton, {}, at);
    }
};

} // namespace

// Each test builds its own Window, so the tests can run alone or in another order. The state they
// share is the default locale, which one test changes and puts back.
class TestPhraseList : public QObject {
    Q_OBJECT
private slots:
    // The orders expected below are the English ones, whatever language the machine speaks.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void startsWithBuiltInPhrasesHidden();
    void builtInsTakeTheUsersOrderAtTheFirstUse_data();
    void builtInsTakeTheUsersOrderAtTheFirstUse();
    void showsWholeRows();
    void loadReplacesByTheFileLines();
    void loadOfAnEmptyFileEmptiesTheList();
    void loadWithoutAFileKeepsBuiltIns();
    void unreadableFileKeepsTheList();
    void wordsFolder_data();
    void wordsFolder();
    void unreadableOlderFileIsNotTakenOver();
    void add_data();
    void add();
    void addedEntryTakesItsSortedPlace();
    void multiLineEntryComesBackAsSeparateEntries();
    void addAfterTakingOverSavesToTheDataFolderOnly();
    void readOnlyWordsKeepsTheEntryAndShowsTheError();
    void wordsInAFolderThatTakesNoNewFileIsOverwritten();
    void wordsFromAnotherEditor_data();
    void wordsFromAnotherEditor();
    void hugeWordsIsReadInPartAndNeverWritten_data();
    void hugeWordsIsReadInPartAndNeverWritten();
    void deletePhrase_data();
    void deletePhrase();
    void deleteWithoutSelectionDoesNothing();
    void doubleClick_data();
    void doubleClick();
    void doubleClickWithoutSelectionDoesNothing();
    void calledUpAtThePointer();
    void losingFocusHidesAndReturnsToMemo1_data();
    void losingFocusHidesAndReturnsToMemo1();
    void clickInThePrankPanelKeepsTheFocusThere();
};

// The lookup ignores case, in Cyrillic too, but not punctuation: "hello!" finds "Hello!", while
// "Hello" without the mark is not found.
void TestPhraseList::startsWithBuiltInPhrasesHidden() {
    Window w;
    QCOMPARE(w.list->entries(), phrases::builtIn());
    QVERIFY(w.lst->isHidden());
    QVERIFY(w.list->contains(u"hello!"_s));
    QVERIFY(w.list->contains(u"ПРИВЕТ!"_s));
    QVERIFY(!w.list->contains(u"Hello"_s));
}

// The built-ins are written in the English order; a language that sorts Cyrillic first gets
// its own order before the list is called up, added to or saved.
void TestPhraseList::builtInsTakeTheUsersOrderAtTheFirstUse_data() {
    // 0 calls the list up with N1Click, 1 adds a phrase, 2 asks contains(). Each has to bring the
    // built-ins into the user's order by itself.
    QTest::addColumn<int>("use");
    QTest::newRow("called up") << 0;
    QTest::newRow("added to") << 1;
    QTest::newRow("looked into") << 2;
}

void TestPhraseList::builtInsTakeTheUsersOrderAtTheFirstUse() {
    QFETCH(int, use);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // Set before the Window exists, so the list meets the Russian order from the start.
    QLocale::setDefault(russian);
    // A failing check returns from the test early; the guard restores the English order even then,
    // so the tests that follow are not upset.
    const auto english =
        qScopeGuard([] { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); });
    Window w;
    QStringList expected = phrases::builtIn();
    phrases::Order(russian).sort(expected);
    // If both orders were the same, the final comparison would pass without any sorting having
    // happened.
    QVERIFY(expected != phrases::builtIn()); // Cyrillic first
    if (use == 0) {
        w.list->N1Click();
    } else if (use == 1) {
        w.list->add(u"Ёлки!"_s);
        // The row is worked out in the already sorted expectation. The file is compared as well,
        // since the save must write the sorted list and not the built-in order.
        expected.insert(phrases::Order(russian).insertRow(expected, u"Ёлки!"_s), u"Ёлки!"_s);
        QCOMPARE(text::readLines(w.words()), expected);
    } else {
        QVERIFY(w.list->contains(u"да!"_s));
    }
    QCOMPARE(w.list->entries(), expected);
}

void TestPhraseList::showsWholeRows() {
    Window w;
    w.show();
    w.lst->show();
    QCOMPARE(w.lst->size(), QSize(193, 69));
    // The viewport is what remains of the 69 pixels inside the frame. The division drops a cut-off
    // row: with rows of 12 pixels, any height from 60 to 69 gives 5.
    const int inside = w.lst->viewport()->height();
    const int row = w.lst->visualItemRect(w.lst->item(0)).height();
    // Five rows at the window's font, as designed.
    QCOMPARE(inside / row, 5);
    // Index 5 is the sixth row. Its top at exactly five row heights shows that the list is not
    // scrolled and has no gaps between rows.
    QCOMPARE(w.lst->visualItemRect(w.lst->item(5)).top(), 5 * row);
    // Of the sixth row, cut off by the edge, nothing shows.
    const QImage shown = w.lst->viewport()->grab().toImage();
    const QRgb base = w.lst->palette().color(QPalette::Base).rgb();
    // Checks every pixel from the end of the fifth row to the lower edge. If the rows fill the
    // viewport exactly, there is nothing to check and the loop does not run.
    for (int y = 5 * row; y < inside; ++y)
        for (int x = 0; x < shown.width(); ++x)
            QCOMPARE(shown.pixel(x, y), base);
}

// The text splits into six lines: "Zed", "привет", "Alpha", an empty one, "NoJokes" and "nojokes".
// The break at the end adds no seventh. Loading sorts them and keeps both spellings of "nojokes",
// although add() would refuse the second as a duplicate.
void TestPhraseList::loadReplacesByTheFileLines() {
    Window w;
    // Every kind of line break, an empty line, Windows-1251 Cyrillic, a break at the end.
    writeBytes(w.words(), text::encode(u"Zed\r\nпривет\rAlpha\n\r\nNoJokes\r\nnojokes\r\n"_s));
    w.list->loadWords();
    const QStringList expected = {u""_s,        u"Alpha"_s, u"NoJokes"_s,
                                  u"nojokes"_s, u"Zed"_s,   u"привет"_s};
    QCOMPARE(w.list->entries(), expected);
    QVERIFY(!w.list->contains(u"Hello!"_s));
    QVERIFY(w.list->contains(u"NOJOKES"_s));
}

// An empty file is a list the user has emptied, so the built-ins must not come back. Compare
// loadWithoutAFileKeepsBuiltIns, where no file exists.
void TestPhraseList::loadOfAnEmptyFileEmptiesTheList() {
    Window w;
    writeBytes(w.words(), {});
    w.list->loadWords();
    QCOMPARE(w.list->entries(), QStringList());
}

// Loading alone creates no file; the built-ins reach the disk with the first change to the list.
void TestPhraseList::loadWithoutAFileKeepsBuiltIns() {
    Window w;
    w.list->loadWords();
    QCOMPARE(w.list->entries(), phrases::builtIn());
    QVERIFY(!QFile::exists(w.words()));
}

void TestPhraseList::unreadableFileKeepsTheList() {
    Window w;
    // A folder of that name exists but cannot be opened for reading, which forces the error
    // without depending on permissions. loadWords() must throw before it touches the entries.
    QVERIFY(QDir(w.dir.path()).mkdir(u"Words.txt"_s)); // there, but no file to read
    QVERIFY_THROWS_EXCEPTION(Error, w.list->loadWords());
    QCOMPARE(w.list->entries(), phrases::builtIn());
}

void TestPhraseList::wordsFolder_data() {
    // A null array: no such file.
    QTest::addColumn<QByteArray>("inData");
    QTest::addColumn<QByteArray>("inStarted");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("dataAfter");
    const QStringList builtIn = phrases::builtIn();
    // The list is sorted in memory, but the file keeps its own order: loading does not rewrite it.
    QTest::newRow("data folder") << QByteArray("b\r\na\r\n") << QByteArray()
                                 << QStringList{u"a"_s, u"b"_s} << QByteArray("b\r\na\r\n");
    // Taking over writes a new file in the data folder from the loaded list, so it comes out
    // sorted and with Windows line breaks: "b\ra\n" becomes "a\r\nb\r\n".
    QTest::newRow("older one taken over")
        << QByteArray() << QByteArray("b\ra\n") << QStringList{u"a"_s, u"b"_s}
        << QByteArray("a\r\nb\r\n");
    // QByteArray("") is empty but not null, so the older file exists here, and an empty Words.txt
    // must appear in the data folder.
    QTest::newRow("empty older one taken over")
        << QByteArray() << QByteArray("") << QStringList() << QByteArray("");
    // The two files are not merged: once the data folder has its own, "Beta" from the older one is
    // ignored.
    QTest::newRow("data folder's wins") << QByteArray("Alpha\r\n") << QByteArray("Beta\r\n")
                                        << QStringList{u"Alpha"_s} << QByteArray("Alpha\r\n");
    QTest::newRow("neither") << QByteArray() << QByteArray() << builtIn << QByteArray();
}

void TestPhraseList::wordsFolder() {
    QFETCH(QByteArray, inData);
    QFETCH(QByteArray, inStarted);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, dataAfter);
    Window w;
    if (!inData.isNull())
        writeBytes(w.words(), inData);
    if (!inStarted.isNull())
        writeBytes(w.olderWords(), inStarted);
    w.list->loadWords();
    QCOMPARE(w.list->entries(), entries);
    // Existence is checked apart from the contents, because fileBytes() gives equal results for no
    // file and an empty one.
    QCOMPARE(QFile::exists(w.words()), !dataAfter.isNull());
    QCOMPARE(fileBytes(w.words()), dataAfter);
    // The older file is left as it was.
    QCOMPARE(QFile::exists(w.olderWords()), !inStarted.isNull());
    QCOMPARE(fileBytes(w.olderWords()), inStarted);
}

// A failed takeover must leave nothing in the data folder. An empty Words.txt there would win over
// the older file at the next load.
void TestPhraseList::unreadableOlderFileIsNotTakenOver() {
    Window w;
    QVERIFY(QDir(w.started.path()).mkdir(u"Words.txt"_s));
    QVERIFY_THROWS_EXCEPTION(Error, w.list->loadWords());
    QCOMPARE(w.list->entries(), phrases::builtIn());
    QVERIFY(!QFile::exists(w.words()));
}

// A phrase that differs from an entry by case alone counts as a duplicate. A dropped mark or an
// extra space makes it a new phrase, so nothing is trimmed.
void TestPhraseList::add_data() {
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("added");
    QTest::newRow("new phrase") << u"Как дела?"_s << true;
    QTest::newRow("built-in in lower case") << u"hello!"_s << false;
    QTest::newRow("built-in in upper case") << u"HELLO!"_s << false;
    QTest::newRow("Cyrillic in other case") << u"пРИВЕТ!"_s << false;
    QTest::newRow("exactly a built-in") << u"Yo!"_s << false;
    QTest::newRow("a built-in without its mark") << u"Hello"_s << true;
    QTest::newRow("with a space more") << u"Hello! "_s << true;
    QTest::newRow("nothing selected") << u""_s << false;
}

void TestPhraseList::add() {
    QFETCH(QString, selected);
    QFETCH(bool, added);
    Window w;
    // The letters around the phrase show that the selection is taken and not the whole text. For
    // "hello!", six characters, the selection runs from 1 to 7; for the empty phrase it starts and
    // ends at 1.
    w.Memo1->setPlainText(u"x"_s + selected + u"y"_s);
    QTextCursor c = w.Memo1->textCursor();
    c.setPosition(1);
    c.setPosition(1 + int(selected.size()), QTextCursor::KeepAnchor);
    w.Memo1->setTextCursor(c);
    w.list->addSelection(w.Memo1);
    QStringList expected = phrases::builtIn();
    if (added)
        expected.insert(phrases::Order().insertRow(expected, selected), selected);
    QCOMPARE(w.list->entries(), expected);
    // Only an add writes the file, and it writes the whole list.
    QCOMPARE(QFile::exists(w.words()), added);
    if (added)
        QCOMPARE(fileBytes(w.words()), text::encode(text::joinLines(expected)));
}

// Plain character codes would fail both checks: lower-case "hey" would follow all Latin capitals,
// and "Ё" would come before "А". The places come from the language's own order.
void TestPhraseList::addedEntryTakesItsSortedPlace() {
    Window w;
    w.list->add(u"hey"_s);
    w.list->add(u"Ёжик"_s);
    QCOMPARE(w.list->entries().indexOf(u"hey"_s), 2); // between "Hello!" and "Hi!"
    QCOMPARE(w.list->entries().indexOf(u"Ёжик"_s),
             w.list->entries().indexOf(u"Да!"_s) + 1); // Ё sorts beside Е, before З
    QCOMPARE(text::readLines(w.words()), w.list->entries());
}

// Inside an entry the line break is kept as "\r\n", the same as between entries in the file, so
// the file cannot tell them apart. 17 built-ins and one entry make 18; read back, the entry is two
// lines, which makes 19.
void TestPhraseList::multiLineEntryComesBackAsSeparateEntries() {
    Window w;
    w.Memo1->setPlainText(u"один\nдва"_s);
    w.Memo1->selectAll();
    w.list->addSelection(w.Memo1);
    QVERIFY(w.list->entries().contains(u"один\r\nдва"_s));
    QCOMPARE(w.list->entries().size(), 18);
    QVERIFY(fileBytes(w.words()).contains(text::encode(u"один\r\nдва\r\n"_s)));

    // A second window stands for the next start of the program, with its own folder and a copy of
    // the saved file.
    Window next;
    QVERIFY(QFile::copy(w.words(), next.words()));
    next.list->loadWords();
    QCOMPARE(next.list->entries().size(), 19);
    QVERIFY(next.list->entries().contains(u"один"_s));
    QVERIFY(next.list->entries().contains(u"два"_s));
}

void TestPhraseList::addAfterTakingOverSavesToTheDataFolderOnly() {
    Window w;
    writeBytes(w.olderWords(), "Alpha\r\n");
    w.list->loadWords();
    w.list->add(u"Beta"_s);
    QCOMPARE(fileBytes(w.words()), QByteArray("Alpha\r\nBeta\r\n"));
    QCOMPARE(fileBytes(w.olderWords()), QByteArray("Alpha\r\n"));
}

void TestPhraseList::readOnlyWordsKeepsTheEntryAndShowsTheError() {
    Window w;
    writeBytes(w.words(), "Alpha\r\n");
    w.list->loadWords();
    // The file is made read-only after the load, so that the save inside add() is what fails.
    QVERIFY(QFile::setPermissions(w.words(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    // The Error from the failed save is caught by the guard and shown; called directly, it would
    // leave the test.
    w.guard([&] { w.list->add(u"Beta"_s); });
    QCOMPARE(w.dialogs.errors().size(), 1);
    QVERIFY(w.dialogs.errors().first().contains(w.words()));
    // The entry goes into the list before the save and stays there when the save fails, so the
    // user does not lose it for this session.
    QCOMPARE(w.list->entries(), QStringList({u"Alpha"_s, u"Beta"_s}));
    QCOMPARE(fileBytes(w.words()), QByteArray("Alpha\r\n"));
    // Words.txt is the sole file in the folder: a failed save leaves no half-written helper file
    // behind.
    QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files), QStringList({u"Words.txt"_s}));
}

void TestPhraseList::wordsInAFolderThatTakesNoNewFileIsOverwritten() {
    Window w;
    writeBytes(w.words(), "Alpha\r\n");
    w.list->loadWords();
    // Longer on disk than what the list writes: the file must come out cut to the list.
    writeBytes(w.words(), "Alpha\r\nlines the list never held\r\n");
    int asked = 0;
    // Stands in for opening a new file and fails the way open() does, with -1 and errno set. The
    // save must then write over the existing Words.txt instead of reporting an error.
    w.list->openNewFile = [&](const QString&) {
        ++asked;
        errno = EACCES; // a folder without write permission
        return -1;
    };
    w.guard([&] { w.list->add(u"Beta"_s); });
    QCOMPARE(asked, 1);
    QCOMPARE(w.dialogs.errors(), QStringList());
    QCOMPARE(fileBytes(w.words()), QByteArray("Alpha\r\nBeta\r\n"));
    QCOMPARE(QDir(w.dir.path()).entryList(QDir::Files), QStringList({u"Words.txt"_s}));
}

void TestPhraseList::wordsFromAnotherEditor_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("written");
    const QByteArray utf8("\xD0\x94\xD0\xB0\r\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
                          "\xF0\x9F\x98\x80\r\n");
    const QStringList entries{u"Да"_s, u"Привет 😀"_s};
    // Written back in Windows-1251, the emoji as one '?'.
    const QByteArray cp1251("ok\r\n\xC4\xE0\r\n\xCF\xF0\xE8\xE2\xE5\xF2 ?\r\n");
    QTest::newRow("utf-8") << utf8 << entries << cp1251;
    QTest::newRow("utf-8 with a byte order mark") << "\xEF\xBB\xBF"_ba + utf8 << entries << cp1251;
    QTest::newRow("windows-1251") << QByteArray("\xC4\xE0\r\n\xCF\xF0\xE8\xE2\xE5\xF2\r\n")
                                  << QStringList{u"Да"_s, u"Привет"_s}
                                  << QByteArray("ok\r\n\xC4\xE0\r\n\xCF\xF0\xE8\xE2\xE5\xF2\r\n");
    // Byte 0x98 has no character in Windows-1251. It is read as the private character U+F898 and
    // written back as the same byte, so a load and a save do not damage it.
    QTest::newRow("windows-1251 with 0x98 kept")
        << QByteArray("a\x98\r\n") << QStringList{u"a\uF898"_s} << QByteArray("a\x98\r\nok\r\n");
}

void TestPhraseList::wordsFromAnotherEditor() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, written);
    Window w;
    writeBytes(w.words(), bytes);
    w.list->loadWords();
    QCOMPARE(w.list->entries(), entries);
    // Loading leaves the file alone, so a phrase is added to make the list write it. The "written"
    // column therefore contains "ok" at its sorted place.
    w.list->add(u"ok"_s);
    QCOMPARE(fileBytes(w.words()), written);
    QVERIFY(w.notices.isEmpty());
}

void TestPhraseList::hugeWordsIsReadInPartAndNeverWritten_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("listed");
    QTest::addColumn<bool>("partial");
    // Lines of 128 bytes, so a MiB of them is 8192 lines.
    const QByteArray line = QByteArray(126, 'a') + "\r\n"_ba;
    // 8192 lines of 128 bytes are 1,048,576 bytes, exactly a MiB, and are still read whole. One
    // line more and the list stops at 8192 entries.
    QTest::newRow("a MiB exactly") << line.repeated(8192) << 8192 << false;
    QTest::newRow("one line over a MiB") << line.repeated(8193) << 8192 << true;
    // These lines have 3 bytes each, 30,000 in all, far below a MiB, so it is the limit on the
    // number of lines that is tested here. It also includes its last value.
    QTest::newRow("10000 lines exactly") << "x\r\n"_ba.repeated(10000) << 10000 << false;
    QTest::newRow("10001 lines") << "x\r\n"_ba.repeated(10001) << 10000 << true;
}

void TestPhraseList::hugeWordsIsReadInPartAndNeverWritten() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, listed);
    QFETCH(bool, partial);
    Window w;
    writeBytes(w.words(), bytes);
    w.list->loadWords();
    QCOMPARE(w.list->entries().size(), listed);
    QCOMPARE(w.notices.size(), partial ? 1 : 0);
    // Two adds and a delete are three occasions to save, and in a partly read file each must be
    // skipped. The changes still apply to the list in memory and leave it one entry longer, hence
    // listed + 1 in the file that was read whole.
    w.list->add(u"new"_s);
    w.select(u"new"_s);
    w.list->deleteSelected();
    w.list->add(u"newer"_s);
    QVERIFY(w.list->contains(u"newer"_s));
    QCOMPARE(w.dialogs.errors(), QStringList());
    // Said once, and the file as it was: a save would lose the lines left unread.
    QCOMPARE(w.notices.size(), partial ? 1 : 0);
    if (partial)
        QCOMPARE(fileBytes(w.words()), bytes);
    else
        QCOMPARE(text::readLines(w.words()).size(), listed + 1);
}

void TestPhraseList::deletePhrase_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Удалить in the menu") << false;
    QTest::newRow("Delete key") << true;
}

void TestPhraseList::deletePhrase() {
    QFETCH(bool, byKey);
    Window w;
    writeBytes(w.words(), "a\r\nb\r\nc\r\n");
    w.list->loadWords();
    w.show();
    w.list->N1Click();
    // Focus arrives through the event loop, so it is waited for; a key sent earlier could miss the
    // list.
    QTRY_VERIFY(w.lst->hasFocus());
    w.select(u"b"_s);
    if (byKey) {
        QTest::keyClick(w.lst, Qt::Key_Delete);
    } else {
        QMenu* menu = w.openMenu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QAction* remove = menu->actions().first();
        QCOMPARE(remove->text(), u"Удалить"_s);
        QVERIFY(remove->isEnabled());
        // trigger() runs the action without closing the menu, as a click would, so the menu is
        // closed by hand.
        remove->trigger();
        menu->close();
    }
    // The outer parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    QCOMPARE(w.list->entries(), (QStringList{u"a"_s, u"c"_s}));
    QCOMPARE(fileBytes(w.words()), QByteArray("a\r\nc\r\n"));
    QVERIFY(w.dialogs.errors().isEmpty());
    // The list stays up for the next choice.
    QTRY_VERIFY(w.lst->hasFocus());
    QVERIFY(w.lst->isVisible());
}

void TestPhraseList::deleteWithoutSelectionDoesNothing() {
    Window w;
    writeBytes(w.words(), "a\r\nb\r\n");
    w.list->loadWords();
    w.show();
    w.list->N1Click();
    QTRY_VERIFY(w.lst->hasFocus());
    // This drops the selection but does not reset the current row, so the delete has to go by what
    // is selected.
    w.lst->clearSelection();
    QMenu* menu = w.openMenu();
    QVERIFY(menu);
    QVERIFY(!menu->actions().first()->isEnabled());
    menu->close();
    QTest::keyClick(w.lst, Qt::Key_Delete);
    QCOMPARE(w.list->entries(), (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(fileBytes(w.words()), QByteArray("a\r\nb\r\n"));
}

void TestPhraseList::doubleClick_data() {
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<bool>("jokes");
    QTest::addColumn<int>("key"); // 0 for a double click
    // The first pair spells out its type so that the plain braces after it can take it. Three ways
    // times three phrases give nine rows.
    for (const auto& [how, key] : {std::pair{"double click", 0},
                                   {"Enter", int(Qt::Key_Return)},
                                   {"keypad Enter", int(Qt::Key_Enter)}}) {
        // The word opens the panel in capitals only; "joker" is pasted like other phrases,
        // although the lookup for duplicates ignores case.
        QTest::addRow("JOKER opens the prank panel, %s", how) << u"JOKER"_s << true << key;
        QTest::addRow("joker is a phrase like any, %s", how) << u"joker"_s << false << key;
        QTest::addRow("Cyrillic phrase, %s", how) << u"Привет!"_s << false << key;
    }
}

void TestPhraseList::doubleClick() {
    QFETCH(QString, phrase);
    QFETCH(bool, jokes);
    Window w;
    writeBytes(w.words(), text::encode(u"JOKER\r\njoker\r\nПривет!\r\n"_s));
    w.list->loadWords();
    w.show();
    w.Memo1->setPlainText(u"say [it] now"_s);
    QTextCursor c = w.Memo1->textCursor();
    // Positions 4 to 8 cover "[it]". A chosen phrase replaces it, giving "say joker now"; "JOKER"
    // leaves the text as it is and the list up.
    c.setPosition(4);
    c.setPosition(8, QTextCursor::KeepAnchor);
    w.Memo1->setTextCursor(c);
    w.lst->show();
    w.lst->setFocus();
    QFETCH(int, key);
    if (key) {
        w.select(phrase);
        QTest::keyClick(w.lst, Qt::Key(key));
    } else {
        w.doubleClick(phrase);
    }
    QCOMPARE(w.JPan->isVisible(), jokes);
    QCOMPARE(w.lst->isVisible(), jokes);
    QCOMPARE(w.Memo1->toPlainText(), jokes ? u"say [it] now"_s : u"say "_s + phrase + u" now"_s);
    if (!jokes)
        QVERIFY(w.Memo1->hasFocus());
}

void TestPhraseList::doubleClickWithoutSelectionDoesNothing() {
    Window w;
    w.show();
    w.Memo1->setPlainText(u"text"_s);
    w.lst->show();
    w.lst->clearSelection();
    // The handler is called directly, because a double click on a row would select it first.
    w.list->lstDblClick();
    QCOMPARE(w.Memo1->toPlainText(), u"text"_s);
    QVERIFY(w.lst->isVisible());
    QVERIFY(w.JPan->isHidden());
}

void TestPhraseList::calledUpAtThePointer() {
    Window w;
    w.show();
    const QPoint origin = w.form.mapToGlobal(QPoint(0, 0));
    // The size with the window frame depends on the platform, so it is measured and not written as
    // a number.
    const QSize outer = w.form.frameGeometry().size();
    w.desktop.pointer = origin + QPoint(60, 205);
    w.list->N1Click();
    // The list opens 5 pixels left of and above the pointer: (60, 205) gives (55, 200), which puts
    // the pointer inside it.
    QCOMPARE(w.lst->pos(), QPoint(55, 200));
    QVERIFY(w.lst->isVisible());
    QTRY_VERIFY(w.lst->hasFocus());

    w.desktop.pointer = origin + QPoint(2000, 2000);
    w.list->N1Click();
    // Far outside, the list is held 10 pixels from the right and lower edges. For a frame of 400
    // by 400 that is 400 - 193 - 10 = 197 across and 400 - 69 - 10 = 321 down.
    QCOMPARE(w.lst->pos(), QPoint(outer.width() - 193 - 10, outer.height() - 69 - 10));

    w.desktop.pointer = origin + QPoint(-50, 10);
    w.list->N1Click();
    // The pointer alone would give (-55, 5). The left edge is held at 0 and the top at 124, equal
    // to the height of Panel1 in this window.
    QCOMPARE(w.lst->pos(), QPoint(0, 124));
}

void TestPhraseList::losingFocusHidesAndReturnsToMemo1_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("a click elsewhere") << false;
    QTest::newRow("Esc") << true;
}

void TestPhraseList::losingFocusHidesAndReturnsToMemo1() {
    QFETCH(bool, escape);
    Window w;
    w.show();
    w.list->N1Click();
    // The list must really have the focus first; otherwise there is none to lose and nothing would
    // hide it.
    QTRY_VERIFY(w.lst->hasFocus());
    if (escape)
        QTest::keyClick(w.lst, Qt::Key_Escape);
    else
        w.other->setFocus(Qt::MouseFocusReason);
    QVERIFY(w.lst->isHidden());
    // Even when another field was clicked, the focus ends in Memo1 and not in that field.
    QVERIFY(w.Memo1->hasFocus());
}

void TestPhraseList::clickInThePrankPanelKeepsTheFocusThere() {
    Window w;
    w.show();
    // A hidden panel cannot take the focus, so it is shown before the click.
    w.JPan->show();
    w.list->N1Click();
    QTRY_VERIFY(w.lst->hasFocus());
    // The number field keeps its text in an inner QLineEdit, and that is the widget which gets the
    // focus. The list has to recognise widgets deeper inside JPan, not just its direct children.
    auto* edit = w.s->findChild<QLineEdit*>();
    QVERIFY(edit);
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(w.lst->isHidden());
    QVERIFY(edit->hasFocus());
    // This is the exception to losingFocusHidesAndReturnsToMemo1: the list hides here too, but
    // pulling the focus to Memo1 would make the number impossible to type.
    QVERIFY(!w.Memo1->hasFocus());
}

QTEST_MAIN(TestPhraseList)
#include "tst_phraselist.moc"
