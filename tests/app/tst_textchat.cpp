// The text chat on real widgets: what Enter and the send commands send, how received text shows.
#include "app/textchat.h"
#include "support/palettewatch.h"
#include "support/scripteddialogs.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A main window reduced to what the chat touches, with the chat link replaced by a list.
struct Window {
    // Members are built in the order written and destroyed in reverse, so dialogs has to stay
    // ahead of guard, which is constructed from it.
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    // Parent of the widgets below and so their owner: the raw pointers are never deleted by hand,
    // and form has to be declared before them.
    QWidget form;
    QPlainTextEdit* Memo1 = new QPlainTextEdit(&form);
    QPlainTextEdit* Memo2 = new QPlainTextEdit(&form);
    QRadioButton* HLight = new QRadioButton(&form);
    // Radio buttons exclude one another among siblings. A parent of their own lets grpEach and
    // grpCommand switch each other off without touching HLight.
    QWidget* grp = new QWidget(&form);
    QRadioButton* grpEach = new QRadioButton(grp);
    QRadioButton* grpCommand = new QRadioButton(grp);
    // Each text the chat hands to its send callback, in order. An empty list means that nothing
    // was sent, not even an empty text.
    QStringList sent;
    int broughtToFront = 0;
    // Declared last so that it is destroyed first, while the widgets and the guard it was given
    // still exist.
    std::unique_ptr<TextChat> chat;

    Window() {
        form.resize(400, 400);
        Memo1->setGeometry(0, 0, 400, 150);
        Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
        Memo2->setGeometry(0, 200, 400, 100);
        Memo2->setReadOnly(true);
        grpEach->setChecked(true);
        // The chat gets grpEach but not grpCommand, so command mode reaches it only as grpEach
        // being unchecked.
        chat = std::make_unique<TextChat>(
            TextChat::View{Memo1, Memo2, HLight, grpEach}, guard,
            [this](const QString& t) { sent.append(t); }, [this] { ++broughtToFront; });
    }
    // Puts the caret at position; an anchor of 0 or more also selects from there to the caret,
    // while -1 selects nothing. The first setPosition moves both ends and the second only the
    // caret. With "one\ntwo", setCaret(6, 1) selects "ne\ntw" and leaves the caret in the second
    // line. textCursor() returns a copy, hence the final setTextCursor.
    void setCaret(int position, int anchor = -1) {
        QTextCursor c = Memo1->textCursor();
        c.setPosition(anchor < 0 ? position : anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        Memo1->setTextCursor(c);
    }
    // One entry per text block, so empty lines count, a trailing one too, and an empty editor
    // gives a single empty string.
    QStringList lines(const QPlainTextEdit* edit) const {
        QStringList out;
        for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
            out.append(b.text());
        return out;
    }
};

} // namespace

class TestTextChat : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its data by the _data suffix and runs the slot once for each row,
    // so the two names have to change together.
    void enterSendsTheCaretLine_data();
    void enterSendsTheCaretLine();
    void heldEnterSendsAtEveryRepeat();
    void sendLineCommandInEitherMode();
    void sendSelection_data();
    void sendSelection();
    void receivedTextIsAppendedAsNewLines();
    void receivedTextScrollsIntoView();
    void noHighlightUnlessAskedFor();
    void highlightOnceClickedStaysOn();
    void highlightLastsUntilAfterTheLastText();
    void endlessTextsWhileLitLeaveTheCopyStanding();
    void theReceivedPaneKeepsTheNewestLines_data();
    void theReceivedPaneKeepsTheNewestLines();
};

// Positions count characters from 0, with one for each line break. The sent column holds what
// leaves the editor, the after column the editor's lines once the key has been handled.
void TestTextChat::enterSendsTheCaretLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("eachLine");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("after");
    const int none = Qt::NoModifier;
    QTest::newRow("middle of a line")
        << u"hello world"_s << 5 << 5 << none << true << QStringList{u"hello world"_s}
        << QStringList{u"hello"_s, u" world"_s};
    QTest::newRow("Cyrillic line at its end")
        << u"Привет, как дела?"_s << 17 << 17 << none << true << QStringList{u"Привет, как дела?"_s}
        << QStringList{u"Привет, как дела?"_s, u""_s};
    // "two" starts at position 4, so caret 5 stands behind its "t": the whole line is sent, yet
    // the editor breaks it into "t" and "wo".
    QTest::newRow("line among others")
        << u"one\ntwo\nthree"_s << 5 << 5 << none << true << QStringList{u"two"_s}
        << QStringList{u"one"_s, u"t"_s, u"wo"_s, u"three"_s};
    // Position 4 is the empty second line. Nothing is sent for it, but Enter still inserts its
    // break, so one empty line becomes two.
    QTest::newRow("empty line") << u"one\n\nthree"_s << 4 << 4 << none << true << QStringList{}
                                << QStringList{u"one"_s, u""_s, u""_s, u"three"_s};
    QTest::newRow("empty editor") << u""_s << 0 << 0 << none << true << QStringList{}
                                  << QStringList{u""_s, u""_s};
    // The caret's end of the selection decides: position 6 lies in "two", which is sent as it
    // stood before the key. Enter then replaces the selected "ne\ntw" with a break, leaving "o"
    // and "o".
    QTest::newRow("selection: the line of its end")
        << u"one\ntwo"_s << 1 << 6 << none << true << QStringList{u"two"_s}
        << QStringList{u"o"_s, u"o"_s};
    QTest::newRow("command mode") << u"hello world"_s << 5 << 5 << none << false << QStringList{}
                                  << QStringList{u"hello"_s, u" world"_s};
    QTest::newRow("shift breaks the line too")
        << u"hello world"_s << 5 << 5 << int(Qt::ShiftModifier) << true
        << QStringList{u"hello world"_s} << QStringList{u"hello"_s, u" world"_s};
    QTest::newRow("control breaks the line too")
        << u"hello world"_s << 5 << 5 << int(Qt::ControlModifier) << true
        << QStringList{u"hello world"_s} << QStringList{u"hello"_s, u" world"_s};
    QTest::newRow("keypad Enter") << u"hello world"_s << 5 << 5 << int(Qt::KeypadModifier) << true
                                  << QStringList{u"hello world"_s}
                                  << QStringList{u"hello"_s, u" world"_s};
    // 4100 characters in all. Only the text sent is cut to 4096; the editor keeps the line whole,
    // pushed down by the break at position 0.
    const QString longLine = QString(4096, u'я') + u"tail"_s;
    QTest::newRow("4096 characters at most")
        << longLine << 0 << 0 << none << true << QStringList{QString(4096, u'я')}
        << QStringList{u""_s, longLine};
    // The boundary itself: a line of just the maximum length goes out uncut.
    QTest::newRow("exactly 4096") << QString(4096, u'a') << 4096 << 4096 << none << true
                                  << QStringList{QString(4096, u'a')}
                                  << QStringList{QString(4096, u'a'), u""_s};
}

void TestTextChat::enterSendsTheCaretLine() {
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(int, modifiers);
    QFETCH(bool, eachLine);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, after);
    Window w;
    w.Memo1->setPlainText(text);
    w.setCaret(caret, anchor);
    (eachLine ? w.grpEach : w.grpCommand)->setChecked(true);
    // Qt reports the main key as Key_Return and the keypad's as Key_Enter, so the row with the
    // keypad modifier has to press the other key.
    const auto key = (modifiers & Qt::KeypadModifier) ? Qt::Key_Enter : Qt::Key_Return;
    QTest::keyClick(w.Memo1, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.sent, sent);
    QCOMPARE(w.lines(w.Memo1), after);
}

// The first press sends "abcd" and breaks it at 2, which leaves the caret in front of "cd". Each
// repeat then sends "cd" and pushes it one line further down, hence the two empty lines between.
void TestTextChat::heldEnterSendsAtEveryRepeat() {
    Window w;
    w.Memo1->setPlainText(u"abcd"_s);
    w.setCaret(2);
    for (bool repeat : {false, true, true}) {
        // Built by hand because the last argument marks the press as an auto-repeat. sendEvent
        // delivers it before returning, so an event on the stack is enough.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, u"\r"_s, repeat);
        QCoreApplication::sendEvent(w.Memo1, &press);
    }
    QCOMPARE(w.sent, QStringList({u"abcd"_s, u"cd"_s, u"cd"_s}));
    QCOMPARE(w.lines(w.Memo1), QStringList({u"ab"_s, u""_s, u""_s, u"cd"_s}));
}

// Caret 9 lies in the second line, which starts at 6. Unlike Enter, the command inserts no break,
// and it sends in command mode as well.
void TestTextChat::sendLineCommandInEitherMode() {
    Window w;
    w.Memo1->setPlainText(u"first\nsecond line"_s);
    w.setCaret(9);
    w.chat->N13Click();
    w.grpCommand->setChecked(true);
    w.chat->N13Click();
    QCOMPARE(w.sent, QStringList({u"second line"_s, u"second line"_s}));
    QCOMPARE(w.Memo1->toPlainText(), u"first\nsecond line"_s);
}

// In "one\nтри\nfour" the lines start at 0, 4 and 8, so 2 to 10 covers "e", "три" and "fo".
// Swapping anchor and caret has to give the same text.
void TestTextChat::sendSelection_data() {
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("within a line") << 0 << 3 << QStringList{u"one"_s};
    QTest::newRow("over three lines, breaks as CR LF")
        << 2 << 10 << QStringList{u"e\r\nтри\r\nfo"_s};
    QTest::newRow("backwards") << 10 << 2 << QStringList{u"e\r\nтри\r\nfo"_s};
    QTest::newRow("nothing selected") << 5 << 5 << QStringList{};
}

void TestTextChat::sendSelection() {
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QStringList, sent);
    Window w;
    w.Memo1->setPlainText(u"one\nтри\nfour"_s);
    w.setCaret(caret, anchor);
    w.chat->N14Click();
    QCOMPARE(w.sent, sent);
    // The selection stays and the editor keeps its text.
    QCOMPARE(w.Memo1->textCursor().anchor(), anchor);
    QCOMPARE(w.Memo1->textCursor().position(), caret);
    QCOMPARE(w.Memo1->toPlainText(), u"one\nтри\nfour"_s);
}

// A text adds no empty line ahead of itself, even in an empty pane, but a break at its own end
// does leave an empty last line. The window is brought to the front once per text, not once per
// line.
void TestTextChat::receivedTextIsAppendedAsNewLines() {
    Window w;
    w.chat->showReceived(u"Привет!"_s);
    w.chat->showReceived(u"two\r\nlines"_s);
    w.chat->showReceived(u"ends with a break\r\n"_s);
    QCOMPARE(w.lines(w.Memo2),
             QStringList({u"Привет!"_s, u"two"_s, u"lines"_s, u"ends with a break"_s, u""_s}));
    QCOMPARE(w.broughtToFront, 3);
    QCOMPARE(w.Memo1->toPlainText(), QString());
    QVERIFY(w.sent.isEmpty());
}

void TestTextChat::receivedTextScrollsIntoView() {
    Window w;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    for (int i = 0; i < 100; ++i)
        w.chat->showReceived(u"line %1"_s.arg(i));
    QScrollBar* bar = w.Memo2->verticalScrollBar();
    // Without something to scroll, the comparison of value and maximum below would hold trivially.
    QVERIFY(bar->maximum() > 0);
    bar->setValue(0); // the user went back to read
    w.chat->showReceived(u"the newest"_s);
    QCOMPARE(bar->value(), bar->maximum());
    QTextCursor last(w.Memo2->document()->lastBlock());
    QVERIFY(w.Memo2->viewport()->rect().contains(w.Memo2->cursorRect(last)));
}

void TestTextChat::noHighlightUnlessAskedFor() {
    Window w;
    const QColor base = w.Memo2->palette().color(QPalette::Base);
    bool inside = false;
    // A pause would let this run before showReceived returns.
    QTimer::singleShot(0, &w.form, [&] { inside = true; });
    w.chat->showReceived(u"text"_s);
    QVERIFY(!inside);
    QCOMPARE(w.Memo2->palette().color(QPalette::Base), base);
}

// Tries a second click, the space key and a call from code, none of which may switch it off. A
// test that needs the highlight off therefore has to start from a fresh Window.
void TestTextChat::highlightOnceClickedStaysOn() {
    Window w;
    w.HLight->setGeometry(8, 48, 190, 17);
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    const QPoint box(6, 8);
    QTest::mouseClick(w.HLight, Qt::LeftButton, {}, box);
    QVERIFY(w.HLight->isChecked());
    QTest::mouseClick(w.HLight, Qt::LeftButton, {}, box);
    QVERIFY(w.HLight->isChecked());
    QTest::keyClick(w.HLight, Qt::Key_Space);
    QVERIFY(w.HLight->isChecked());
    w.HLight->setChecked(false);
    QVERIFY(w.HLight->isChecked());
}

void TestTextChat::highlightLastsUntilAfterTheLastText() {
    Window w;
    w.HLight->setChecked(true);
    const QColor lit = w.Memo2->palette().color(QPalette::Active, QPalette::Highlight);
    // The pane goes back to the window colour, not to the Base colour it had before the first
    // text.
    const QColor face = w.Memo2->palette().color(QPalette::Active, QPalette::Window);
    QVERIFY(lit != face);

    struct Change {
        qint64 at;
        QColor colour;
    };
    QList<Change> changes;
    QElapsedTimer clock;
    PaletteWatch watch(w.Memo2, [&] {
        changes.append({clock.elapsed(), w.Memo2->palette().color(QPalette::Base)});
    });

    // Two more texts arrive while the first one is lit: the second inside the first's
    // pause, the third inside the second's.
    qint64 lastArrival = -1;
    // Texts arrive at about 0, 600 and 1200 ms, so the light should last until about 3200 ms. Each
    // timer is set before the showReceived beside it, because that call may itself wait.
    QTimer::singleShot(600, &w.form, [&] {
        QTimer::singleShot(600, &w.form, [&] {
            lastArrival = clock.elapsed();
            w.chat->showReceived(u"three"_s);
        });
        w.chat->showReceived(u"two"_s);
    });
    clock.start();
    // Returns only once the light is out, with the timers above firing inside it; that is why all
    // three texts can be checked straight away.
    w.chat->showReceived(u"one"_s);

    QCOMPARE(w.Memo2->toPlainText(), u"one\ntwo\nthree"_s);
    QVERIFY(lastArrival >= 0);
    // Setting the colour it already has changes nothing, so Memo2 goes lit once and back
    // once: 2000 ms after the last text, not after the first. The allowance covers the
    // clock's rounding to whole milliseconds.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes[0].colour, lit);
    QCOMPARE(changes[1].colour, face);
    QVERIFY2(
        changes[1].at >= lastArrival + TextChat::HighlightMs - 2,
        qPrintable(u"went out at %1 ms, last text at %2 ms"_s.arg(changes[1].at).arg(lastArrival)));
    QCOMPARE(w.Memo2->palette().color(QPalette::Base), face);
}

void TestTextChat::endlessTextsWhileLitLeaveTheCopyStanding() {
    Window w;
    w.HLight->setChecked(true);
    const QColor lit = w.Memo2->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor face = w.Memo2->palette().color(QPalette::Active, QPalette::Window);
    // A peer that never stops: every text arrives inside the wait of the one before, far
    // more of them than a stack of nested waits could hold.
    constexpr int Texts = 30000;
    int arrived = 0;
    QElapsedTimer clock;
    qint64 lastArrival = -1;
    QColor afterTheLast;
    // Captures itself and the other locals by reference. That holds because the outermost call
    // below stays on the stack until the light goes out, after the last timer has fired.
    std::function<void()> arrive = [&] {
        if (++arrived < Texts) {
            QTimer::singleShot(0, &w.form, arrive);
        } else {
            lastArrival = clock.elapsed();
            // Looks at the colour halfway through the last wait. Should this never run,
            // afterTheLast stays an invalid colour and the comparison with lit fails.
            QTimer::singleShot(TextChat::HighlightMs / 2, &w.form,
                               [&] { afterTheLast = w.Memo2->palette().color(QPalette::Base); });
        }
        w.chat->showReceived(u"x"_s);
    };
    clock.start();
    arrive();
    const qint64 out = clock.elapsed();
    QCOMPARE(arrived, Texts);
    // Expects every line to be kept, so Texts must not exceed what the pane's own limits allow.
    QCOMPARE(w.Memo2->document()->blockCount(), Texts);
    QCOMPARE(w.Memo2->palette().color(QPalette::Base), face);
    // Still lit until 2000 ms after the last of them.
    QCOMPARE(afterTheLast, lit);
    QVERIFY2(out >= lastArrival + TextChat::HighlightMs - 2,
             qPrintable(u"went out at %1 ms, last text at %2 ms"_s.arg(out).arg(lastArrival)));
}

void TestTextChat::theReceivedPaneKeepsTheNewestLines_data() {
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("linesPerText");
    QTest::addColumn<int>("texts");
    QTest::newRow("short lines in one text") << 8 << 60000 << 1;
    QTest::newRow("short lines in several texts") << 8 << 20000 << 3;
    QTest::newRow("long lines, a text each") << 8000 << 1 << 600;
}

// A peer that never stops sending must not fill the memory with the pane: the oldest lines
// give way, by their number and by the characters they hold.
void TestTextChat::theReceivedPaneKeepsTheNewestLines() {
    QFETCH(int, lineLength);
    QFETCH(int, linesPerText);
    QFETCH(int, texts);
    Window w;
    QStringList all;
    for (int t = 0; t < texts; ++t) {
        QStringList text;
        for (int i = 0; i < linesPerText; ++i)
            text << QString::number(all.size() + i).rightJustified(lineLength, u'.');
        // Added only after the inner loop, so that all.size() + i numbers the lines on from text
        // to text: the second text of 20000 starts with "...20000". No two lines are alike, which
        // lets the first and last line shown prove which ones were kept.
        all += text;
        w.chat->showReceived(text.join(u"\r\n"_s));
    }
    // A document's characters are its lines and one separator after each.
    const qsizetype fit = TextChat::MaxCharacters / (lineLength + 1);
    const qsizetype kept = std::min<qsizetype>({TextChat::MaxLines, fit, all.size()});
    const QStringList shown = w.lines(w.Memo2);
    QCOMPARE(shown.size(), kept);
    QCOMPARE(shown.first(), all.at(all.size() - kept));
    QCOMPARE(shown.last(), all.last());
}

QTEST_MAIN(TestTextChat)
#include "tst_textchat.moc"
