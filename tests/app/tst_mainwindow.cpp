// The main window as the user meets it: controls, captions, hints, places, and its buttons.
#include "app/editmenus.h"
#include "app/hinthook.h"
#include "app/singlecopy.h"
#include "core/numberfield.h"
#include "support/accessiblewalk.h"
#include "support/realprogram.h"
#include "twocopies.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTextBrowser>
#include <QToolTip>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { copy_ = std::make_unique<TestCopy>(1); }
    void cleanupTestCase() { copy_.reset(); }

    void controls_data();
    void controls();
    void captionsFitTheirControls();
    void windowAndFileWindow();
    void hintsWrapAt300Pixels_data();
    void menusShowInTheWindowsFont_data();
    void menusShowInTheWindowsFont();
    void hintsWrapAt300Pixels();
    void helpButtonOpensTheGuide_data();
    void helpButtonOpensTheGuide();
    void screenReaderReachesEveryControl();
    void screenReaderPressesTheEditorsMenu();
    void fileExchangeButtonTogglesTheWindow();
    void tabReachesEveryControl();
    void tabInTheEditorsMovesOn();
    void closingDeletesTheReceivedFile();
    void closingEndsTheProgram_data();
    void closingEndsTheProgram();
    void commandLine_data();
    void commandLine();
    void helpAndManualPageListTheSameOptions();
    void aSignalEndsTheProgramAsClosingTheWindowDoes_data();
    void aSignalEndsTheProgramAsClosingTheWindowDoes();
    void aSecondStartHandsOverToTheRunningCopy_data();
    void aSecondStartHandsOverToTheRunningCopy();

private:
    std::unique_ptr<TestCopy> copy_;
};

void TestMainWindow::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("enabled");
    auto row = [](const char* name, QRect r, const QString& caption, const QString& hint,
                  bool enabled) {
        QTest::newRow(name) << QString::fromLatin1(name) << r << caption << hint << enabled;
    };
    row("FileListenItem", {1, 6, 54, 17}, u"Ждать"_s, u"Ждать подключения."_s, true);
    row("SpeedButton1", {56, 0, 109, 22}, u"Подключиться"_s, u"Подключиться к удалённому чату."_s,
        true);
    row("SpeedButton2", {166, 0, 89, 22}, u"Разорвать"_s,
        u"Разорвать соединение с удалённым чатом."_s, true);
    row("SpeedButton4", {2, 23, 40, 25}, u"???"_s, QString(), true);
    row("SpeedButton3", {43, 23, 134, 25}, u"Обмен файлами"_s,
        u"Спрятать/Показать окно обмена файлами."_s, true);
    row("prt", {178, 23, 77, 25}, u"Сменить порт"_s,
        u"Смена порта. Необходима лишь в случае занятости  портов по умолчанию."_s, true);
    row("HLight", {8, 48, 190, 17}, u"Подсвечивать полученный текст"_s,
        u"При получении сообщений окно будет подсвечиваться цветом выделения. Удобно, когда "
        u"общение носит пассивный характер, или когда боишься пропустить что-то срочное."_s,
        true);
    row("Startbtn", {0, 96, 53, 28}, u"Старт"_s,
        u"Начать игру в палочки. Кто первый начнёт - тот первый ходит."_s, false);
    row("OKBtn", {224, 96, 31, 28}, u"OK"_s,
        u"Если вы не хотите нажимать все три кнопки, тогда нажмите эту!"_s, false);
    row("ST", {256, 96, 136, 28}, u"Играть в теннис"_s, u"Сыграть в теннис."_s, false);
    row("SToT", {8, 64, 49, 22}, u"Stop"_s, u"Остановить игру."_s, false);
    row("Label3", {56, 97, 168, 26},
        u"Можно брать 1, 2 или 3 палочки. Проиграл взявший последнюю."_s, QString(), true);
    row("lst", {80, 200, 193, 69}, QString(), QString(), true);
}

void TestMainWindow::controls() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(bool, enabled);
    TChatForm& f = copy_->form();
    const QHash<QString, QWidget*> byName = {{u"FileListenItem"_s, f.ui.FileListenItem},
                                             {u"SpeedButton1"_s, f.ui.SpeedButton1},
                                             {u"SpeedButton2"_s, f.ui.SpeedButton2},
                                             {u"SpeedButton4"_s, f.ui.SpeedButton4},
                                             {u"SpeedButton3"_s, f.ui.SpeedButton3},
                                             {u"prt"_s, f.ui.prt},
                                             {u"HLight"_s, f.ui.HLight},
                                             {u"Startbtn"_s, f.ui.Startbtn},
                                             {u"OKBtn"_s, f.ui.OKBtn},
                                             {u"ST"_s, f.ui.ST},
                                             {u"SToT"_s, f.ui.SToT},
                                             {u"Label3"_s, f.ui.Label3},
                                             {u"lst"_s, f.ui.lst}};
    QWidget* w = byName.value(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), place);
    QCOMPARE(w->property("text").toString(), caption);
    QCOMPARE(w->toolTip(), hint);
    QCOMPARE(w->isEnabled(), enabled);
}

void TestMainWindow::captionsFitTheirControls() {
    TChatForm& f = copy_->form();
    const QFontMetrics fm(f.font());
    // A check box or radio button spends about 20 pixels on its indicator.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             f.ui.FileListenItem, f.ui.HLight, f.ui.grpEach, f.ui.grpCommand})
        QVERIFY2(fm.horizontalAdvance(b->text()) + 20 <= b->width(), qPrintable(b->text()));
    // A speed button: its glyph, a small gap and the caption, with a few pixels of border.
    for (SpeedButton* b :
         {f.ui.SpeedButton1, f.ui.SpeedButton2, f.ui.SpeedButton3, f.ui.prt, f.ui.ST}) {
        const int glyph = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
        QVERIFY2(glyph + fm.horizontalAdvance(b->text()) + 6 <= b->width(), qPrintable(b->text()));
    }
}

void TestMainWindow::windowAndFileWindow() {
    TChatForm& f = copy_->form();
    QCOMPARE(f.windowTitle(), u"Tolvex's Chat"_s);
    QCOMPARE(f.size(), QSize(392, 373));
    // Centred on the screen as a 400 by 400 window, frame included.
    const QRect screen = f.screen()->geometry();
    QCOMPARE(f.pos(), QPoint(screen.x() + (screen.width() - 400) / 2,
                             screen.y() + (screen.height() - 400) / 2));
    QCOMPARE(f.font().pixelSize(), 10);
    QVERIFY(!f.windowIcon().isNull());
    QCOMPARE(f.ui.Panel1->height(), 124);
    QCOMPARE(f.ui.Memo2->height(), 109);
    QVERIFY(f.ui.Memo2->isReadOnly());
    QCOMPARE(f.ui.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(f.ui.Memo2->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!f.ui.Memo1->toolTip().isEmpty());
    QVERIFY(f.ui.JPan->isHidden());
    QCOMPARE(f.ui.JPan->geometry(), QRect(400, 0, 146, 93));
    QCOMPARE(f.ui.s->geometry(), QRect(93, 31, 52, 22));
    QCOMPARE(f.ui.s->value(), 0);
    QCOMPARE(f.ui.JLabel1->text(), u"Картинка       №"_s);
    QCOMPARE(f.ui.j3->geometry(), QRect(63, 1, 29, 28));
    QVERIFY(f.ui.lst->isHidden());
    QVERIFY(f.ui.grpEach->isChecked());
    QCOMPARE(f.grpIndex(), 0);
    QVERIFY(!f.ui.HLight->isChecked());
    TFSForm& fs = copy_->files();
    QCOMPARE(fs.windowTitle(), u"Обмен файлами"_s);
    QCOMPARE(fs.size(), QSize(363, 470));
    // Centred too, as a 371 by 497 window with the frame.
    QCOMPARE(fs.pos(), QPoint(screen.x() + (screen.width() - 371) / 2,
                              screen.y() + (screen.height() - 497) / 2));
    QVERIFY(fs.isHidden());
}

void TestMainWindow::menusShowInTheWindowsFont_data() {
    QTest::addColumn<bool>("ofMemo1");
    QTest::newRow("m1") << true;
    QTest::newRow("m2") << false;
}

void TestMainWindow::menusShowInTheWindowsFont() {
    QFETCH(bool, ofMemo1);
    TChatForm& f = copy_->form();
    const QMenu* menu = ofMemo1 ? f.menus->m1 : f.menus->m2;
    const QFontInfo shown(menu->font()), window(f.font());
    QCOMPARE(shown.pixelSize(), window.pixelSize());
    QCOMPARE(shown.family(), window.family());
}

void TestMainWindow::hintsWrapAt300Pixels_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wraps");
    QTest::newRow("two spaces inside") << u"prt"_s << true;
    QTest::newRow("two sentences") << u"HLight"_s << true;
    QTest::newRow("short") << u"ST"_s << false;
}

void TestMainWindow::hintsWrapAt300Pixels() {
    QFETCH(QString, name);
    QFETCH(bool, wraps);
    TChatForm& f = copy_->form();
    const QHash<QString, QWidget*> byName = {
        {u"prt"_s, f.ui.prt}, {u"HLight"_s, f.ui.HLight}, {u"ST"_s, f.ui.ST}};
    QWidget* w = byName.value(name);
    QVERIFY(w);
    f.show(); // the hook comes with the window shown
    const auto hide = qScopeGuard([&] {
        QToolTip::hideText();
        f.hide(); // the tests below want the copy's windows closed
    });
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    const QPoint at = w->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &help);
    QVERIFY(QToolTip::isVisible());
    QLabel* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible())
            tip = qobject_cast<QLabel*>(top);
    QVERIFY(tip);
    // The text goes on as it is, only laid out narrower.
    QCOMPARE(QToolTip::text(), w->toolTip());
    QCOMPARE(tip->text(), w->toolTip());
    const QRect inside = tip->contentsRect().marginsRemoved(QMargins() + tip->margin());
    const int lineHeight = tip->fontMetrics().height();
    QCOMPARE(inside.height() >= 2 * lineHeight, wraps);
    if (wraps) { // at 300 pixels, the whole text on as many lines as it takes
        QCOMPARE(inside.width(), HintHook::MaxWidth);
        QCOMPARE(tip->height(), tip->heightForWidth(tip->width()));
    } else {
        QVERIFY(inside.width() <= HintHook::MaxWidth);
    }
}

void TestMainWindow::helpButtonOpensTheGuide_data() {
    QTest::addColumn<bool>("desktopOpensIt");
    QTest::newRow("by the desktop's program") << true;
    // A stock desktop has no program for RTF (or the guide is missing): the program's own
    // window shows the same guide.
    QTest::newRow("no program for it") << false;
}

void TestMainWindow::helpButtonOpensTheGuide() {
    QFETCH(bool, desktopOpensIt);
    TestCopy c(2);
    c.form().show();
    c.desktop.openSucceeds = desktopOpensIt;
    c.form().ui.SpeedButton4->click();
    QCOMPARE(c.desktop.opened, QStringList{c.work.filePath(u"guide/Readme.rtf"_s)});
    QVERIFY(c.dialogs.errors().isEmpty());
    auto* guide = c.form().findChild<QTextBrowser*>(u"guide"_s);
    QCOMPARE(guide && guide->isVisible(), !desktopOpensIt);
    if (desktopOpensIt)
        return;
    QVERIFY(guide->isWindow());
    QCOMPARE(guide->windowTitle(), u"Tolchat — краткое руководство"_s);
    const QString text = guide->toPlainText();
    for (const QString& heading : {u"Как соединиться"_s, u"Переписка"_s})
        QVERIFY2(text.contains(heading), qPrintable(text.left(200)));
    // Over the main window, whole on the screen, and the lines wrap: no sideways scrolling.
    const QRect screen = c.form().screen()->availableGeometry();
    QVERIFY(screen.contains(guide->frameGeometry()));
    QVERIFY(guide->frameGeometry().contains(c.form().frameGeometry().center()));
    QVERIFY(guide->width() >= 400);
    QCOMPARE(guide->horizontalScrollBar()->maximum(), 0);
    // A second press shows the same window again.
    guide->close();
    c.form().ui.SpeedButton4->click();
    QCOMPARE(c.form().findChildren<QTextBrowser*>(u"guide"_s).size(), 1);
    QVERIFY(guide->isVisible());
}

void TestMainWindow::screenReaderReachesEveryControl() {
    QStringList unusable;
    unusableControls(QAccessible::queryAccessibleInterface(&copy_->form()), QString(), unusable);
    unusableControls(QAccessible::queryAccessibleInterface(&copy_->files()), QString(), unusable);
    QCOMPARE(unusable.join(u"; "_s), QString());
    QAccessibleInterface* grp = QAccessible::queryAccessibleInterface(copy_->form().ui.grp);
    QCOMPARE(grp->text(QAccessible::Name), u"Как отправлять текст"_s);
    QAccessibleInterface* s = QAccessible::queryAccessibleInterface(copy_->form().ui.s);
    QCOMPARE(s->text(QAccessible::Name), copy_->form().ui.JLabel1->text());
}

void TestMainWindow::screenReaderPressesTheEditorsMenu() {
    TChatForm& form = copy_->form();
    QMenu* m1 = form.menus->m1;
    // Left open, either would keep the program running when a later test closes its window.
    const auto close = qScopeGuard([&] {
        m1->hide();
        form.hide();
    });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.ui.Memo1->setPlainText(u"черновик"_s);
    m1->popup(form.ui.Memo1->mapToGlobal(QPoint(5, 5)));
    QTRY_VERIFY(m1->isVisible());

    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
    QAccessibleInterface* menu = nullptr;
    for (int i = 0; i < root->childCount() && !menu; ++i)
        if (root->child(i)->text(QAccessible::Name) == u"Меню вашего сообщения"_s)
            menu = root->child(i);
    QVERIFY(menu);
    QCOMPARE(menu->role(), QAccessible::PopupMenu);
    QAccessibleInterface* clear = nullptr;
    for (int i = 0; i < menu->childCount() && !clear; ++i)
        if (menu->child(i)->text(QAccessible::Name) == u"Очистить"_s)
            clear = menu->child(i);
    QVERIFY(clear);
    clear->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(form.ui.Memo1->toPlainText(), QString());
}

void TestMainWindow::fileExchangeButtonTogglesTheWindow() {
    TFSForm& fs = copy_->files();
    copy_->form().ui.SpeedButton3->click();
    QVERIFY(fs.isVisible());
    copy_->form().ui.SpeedButton3->click();
    QVERIFY(!fs.isVisible());
}

void TestMainWindow::tabReachesEveryControl() {
    TestCopy c(2);
    TChatForm& f = c.form();
    f.resize(560, f.height()); // wide enough to show the picture panel
    f.ui.JPan->show();
    f.ui.b1->setEnabled(true); // a stick the player may take
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.ui.Memo1->setFocus();
    QSet<QWidget*> visited;
    // Round once through the window: back at Memo1, every control has had its turn.
    for (int i = 0; i < 200 && (visited.isEmpty() || QApplication::focusWidget() != f.ui.Memo1);
         ++i) {
        visited.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget(), f.ui.Memo1);
    // The game buttons wait for a connection; a stick that may be taken stands for them.
    const QList<QWidget*> controls{f.ui.FileListenItem,
                                   f.ui.SpeedButton1,
                                   f.ui.SpeedButton2,
                                   f.ui.SpeedButton4,
                                   f.ui.SpeedButton3,
                                   f.ui.prt,
                                   f.ui.HLight,
                                   f.ui.b1,
                                   f.ui.j1,
                                   f.ui.j2,
                                   f.ui.j3,
                                   f.ui.j5,
                                   f.ui.j9,
                                   f.ui.s->edit(),
                                   f.ui.Memo1,
                                   f.ui.Memo2};
    for (QWidget* w : controls)
        QVERIFY2(visited.contains(w), qPrintable(w->objectName()));
    // A stick that may not be taken is passed over.
    QVERIFY(!visited.contains(f.ui.b2));
}

void TestMainWindow::tabInTheEditorsMovesOn() {
    TestCopy c(2);
    TChatForm& f = c.form();
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.ui.Memo1->setFocus();
    QTest::keyClicks(f.ui.Memo1, u"ab"_s);
    QTest::keyClick(f.ui.Memo1, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClicks(f.ui.Memo1, u"c"_s);
    QCOMPARE(f.ui.Memo1->toPlainText(), u"ab\tc"_s);
    QTest::keyClick(f.ui.Memo1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.ui.Memo2);
    QTest::keyClick(f.ui.Memo2, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), f.ui.Memo1);
    QCOMPARE(f.ui.Memo1->toPlainText(), u"ab\tc"_s);
    // The peer's text is read and selected by keys too, for the menu's commands.
    f.ui.Memo2->setPlainText(u"peer text"_s);
    f.ui.Memo2->setFocus();
    QTest::keyClick(f.ui.Memo2, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(f.ui.Memo2->textCursor().selectedText(), u"peer text"_s);
}

void TestMainWindow::closingDeletesTheReceivedFile() {
    TestCopy c(2);
    const QString tmp = c.received.filePath(u"strm.tmp"_s);
    QFile f(tmp);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("data");
    f.close();
    c.form().show();
    c.form().close();
    QVERIFY(!QFile::exists(tmp));
}

void TestMainWindow::closingEndsTheProgram_data() {
    QTest::addColumn<bool>("filesShown");
    QTest::newRow("file window hidden") << false;
    QTest::newRow("file window shown") << true;
}

void TestMainWindow::closingEndsTheProgram() {
    QFETCH(bool, filesShown);
    TestCopy c(2);
    c.form().show();
    if (filesShown)
        c.form().ui.SpeedButton3->click();
    QCOMPARE(c.files().isVisible(), filesShown);
    // The program's own loop, as the entry runs it: closing the main window must end it.
    bool ended = true;
    QTimer::singleShot(0, &c.form(), [&] { c.form().close(); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, qApp, [&] {
        ended = false;
        QCoreApplication::quit();
    });
    giveUp.start(5000);
    QCoreApplication::exec();
    QVERIFY(ended);
}

void TestMainWindow::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("help") << QStringList{u"--help"_s} << 0 << u"Usage: tolchat"_s;
    QTest::newRow("version") << QStringList{u"--version"_s} << 0 << u"tolchat "_s;
    QTest::newRow("unknown option")
        << QStringList{u"--port"_s, u"5"_s} << 2 << u"unknown option '--port'"_s;
    QTest::newRow("bind without address") << QStringList{u"--bind"_s} << 2 << u"needs an address"_s;
    QTest::newRow("bind to a name")
        << QStringList{u"--bind"_s, u"localhost"_s} << 2 << u"not an IP address"_s;
    QTest::newRow("bind to a foreign address")
        << QStringList{u"--bind=192.0.2.7"_s} << 2 << u"not an address of this computer"_s;
    // A link-local address is one on every link; only its interface says which.
    QTest::newRow("bind to link-local without interface")
        << QStringList{u"--bind=fe80::1"_s} << 2 << u"needs its interface, as in fe80::1%eth0"_s;
    QTest::newRow("bind to a foreign address in brackets")
        << QStringList{u"--bind=[fd00::7]"_s} << 2 << u"not an address of this computer"_s;
}

void TestMainWindow::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QProcess p;
    p.start(QStringLiteral(TOLCHAT_BINARY), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), exitCode);
    const QString out =
        QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    QVERIFY2(out.contains(says), qPrintable(out));
}

namespace {

// The options and argument names in a piece of text, in order: "[--bind ADDRESS] [-h]" gives
// "--bind ADDRESS -h".
QString optionWords(QString text) {
    text.replace(u"\\-"_s, u"-"_s); // the manual page writes its hyphens as \-
    static const QRegularExpression word(u"(?<![\\w-])(--?[a-z][a-z-]*|[A-Z]{2,})\\b"_s);
    QStringList words;
    for (const QRegularExpressionMatch& m : word.globalMatch(text))
        words.append(m.captured(1));
    return words.join(u' ');
}

struct OptionTexts {
    QString synopsis;    // the one-line summary of the command line
    QStringList entries; // one entry per option described, its names and argument
};

// The manual page's synopsis and, under OPTIONS, the tag line of each entry (the line after .TP).
OptionTexts manualPageOptions(const QString& page) {
    OptionTexts o;
    QString section;
    bool tag = false;
    for (const QString& line : page.split(u'\n')) {
        if (line.startsWith(u".SH "_s)) {
            section = line.mid(4).trimmed();
            continue;
        }
        // A macro's name (.B, .RB ...) is no part of the text.
        const QString text = line.startsWith(u'.') ? line.section(u' ', 1) : line;
        if (section == u"SYNOPSIS"_s)
            o.synopsis += u' ' + optionWords(text);
        else if (section == u"OPTIONS"_s && tag)
            o.entries.append(optionWords(text));
        tag = line.startsWith(u".TP"_s);
    }
    o.synopsis = o.synopsis.simplified();
    return o;
}

// The usage line and the left column of each option line of --help.
OptionTexts helpOptions(const QString& help) {
    OptionTexts o;
    for (const QString& line : help.split(u'\n')) {
        if (line.startsWith(u"Usage:"_s))
            o.synopsis = optionWords(line);
        else if (line.startsWith(u"  -"_s))
            o.entries.append(optionWords(line.trimmed().section(u"  "_s, 0, 0)));
    }
    return o;
}

} // namespace

// A user reads about the options in either place; both must name the same ones.
void TestMainWindow::helpAndManualPageListTheSameOptions() {
    QFile page(QStringLiteral(TOLCHAT_MANUAL_PAGE));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const OptionTexts manual = manualPageOptions(QString::fromUtf8(page.readAll()));
    QProcess p;
    p.start(QStringLiteral(TOLCHAT_BINARY), {u"--help"_s});
    QVERIFY(p.waitForFinished(10000));
    const OptionTexts help = helpOptions(QString::fromLocal8Bit(p.readAllStandardOutput()));
    QVERIFY(!help.entries.isEmpty());
    QCOMPARE(help.synopsis, manual.synopsis);
    QCOMPARE(help.entries, manual.entries);
}

void TestMainWindow::aSignalEndsTheProgramAsClosingTheWindowDoes_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// Ended by the system (a log-out, Ctrl+C, kill), the program still closes as it does when its
// window is closed: it exits normally and removes its folder of received files with what
// it holds.
void TestMainWindow::aSignalEndsTheProgramAsClosingTheWindowDoes() {
    QFETCH(int, signal);
    QTemporaryDir root;
    QDir top(root.path());
    QVERIFY(top.mkdir(u"tmp"_s) && top.mkdir(u"data"_s) && top.mkdir(u"run"_s));
    QProcess p;
    startProgram(p, top);
    QVERIFY(p.waitForStarted());
    const auto stop = qScopeGuard([&] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    });
    // Up once it takes a chat connection (the address of no copy in this test).
    QTcpSocket peer;
    QTRY_VERIFY_WITH_TIMEOUT(
        (peer.abort(), peer.connectToHost(testAddress(3), 1030), peer.waitForConnected(200)),
        10000);
    QDir tmp(top.filePath(u"tmp"_s));
    const QStringList made = tmp.entryList({u"tolchat-*"_s}, QDir::Dirs);
    QCOMPARE(made.size(), 1);
    QFile received(tmp.filePath(made.first() + u"/strm.tmp"_s));
    QVERIFY(received.open(QIODevice::WriteOnly));
    received.close();

    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(tmp.entryList({u"tolchat-*"_s}, QDir::Dirs), QStringList());
}

namespace {

// The program started in `top` is up once it takes a chat connection on `address`.
bool takesChats(const QHostAddress& address) {
    QTcpSocket peer;
    return QTest::qWaitFor(
        [&] {
            peer.abort();
            peer.connectToHost(address, 1030);
            return peer.waitForConnected(200);
        },
        10000);
}

// Leaves a socket file at `path` as a copy that crashed does: bound, then closed unremoved.
bool leaveStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at = {};
    at.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || size_t(name.size()) >= sizeof at.sun_path)
        return false;
    std::memcpy(at.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return bound && QFileInfo(path).exists();
}

} // namespace

void TestMainWindow::aSecondStartHandsOverToTheRunningCopy_data() {
    QTest::addColumn<bool>("stale");
    QTest::addColumn<int>("secondHost");
    QTest::addColumn<bool>("handsOver");
    QTest::newRow("same address") << false << 3 << true;
    // The first start finds the file a crashed copy left and takes it over.
    QTest::newRow("a crashed copy's socket left") << true << 3 << true;
    // A copy on another address is another chat: it runs beside the first.
    QTest::newRow("another address") << false << 4 << false;
}

// A second start on the address of a running copy (a second click on the menu entry) asks
// that copy to come to the front and ends, instead of failing on the ports the first holds.
void TestMainWindow::aSecondStartHandsOverToTheRunningCopy() {
    QFETCH(bool, stale);
    QFETCH(int, secondHost);
    QFETCH(bool, handsOver);
    QTemporaryDir root;
    QDir top(root.path());
    QVERIFY(top.mkdir(u"tmp"_s) && top.mkdir(u"data"_s) && top.mkdir(u"run"_s));
    QVERIFY(QFile::setPermissions(top.filePath(u"run"_s), QFileDevice::ReadOwner |
                                                              QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner));
    const QString socket =
        SingleCopy::socketPath(top.filePath(u"run"_s), SingleCopy::userName(), testAddress(3));
    if (stale)
        QVERIFY(leaveStaleSocket(socket));
    QProcess first, second;
    const auto stop = qScopeGuard([&] {
        for (QProcess* p : {&first, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    });
    startProgram(first, top);
    QVERIFY(takesChats(testAddress(3)));

    startProgram(second, top, testAddress(secondHost));
    if (handsOver) {
        // It ends only once the first has answered that it came forward.
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    } else {
        QVERIFY(takesChats(testAddress(secondHost)));
    }
    QCOMPARE(first.state(), QProcess::Running);
    // The first still answers later starts.
    QVERIFY(QFileInfo(socket).exists());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
