// Prank commands between two real copies: what arrives, what each does on the peer's screen,
// pointer and window, and what the picture panel sends.
#include "twocopies.h"

#include "net/connection.h"

#include <QListWidget>
#include <QSplitter>
#include <QToolButton>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Converted to QImage because images can be compared pixel by pixel with ==, which QPixmap does
// not offer.
QImage picture(const TestCopy& c, int index) {
    return c.form().pranks->glst.item(index).picture.toImage();
}

// What a prank left on a copy, told from its screen, pointer, window and boxes:
// "scatter N", "cursor N", "shaking", "box: ..." and "error: ...".
QStringList effects(const TestCopy& c) {
    // The order of the entries is fixed: scattered pictures, cursor, shaking, boxes, errors.
    // Expected lists are compared whole, so they have to follow it.
    QStringList out;
    for (const FakeDesktop::Drawing& d : c.desktop.drawings)
        for (int n = 0; n < c.form().pranks->glst.count(); ++n)
            if (d.picture.toImage() == picture(c, n))
                out << u"scatter %1"_s.arg(n);
    // Without this attribute the window has no cursor of its own, and cursor() would report an
    // inherited or default one.
    if (c.form().testAttribute(Qt::WA_SetCursor))
        for (int n = 0; n < c.form().pranks->glst.count(); ++n)
            if (c.form().cursor().pixmap().toImage() == picture(c, n))
                out << u"cursor %1"_s.arg(n);
    if (c.form().pranks->Shivering.isEnabled())
        out << u"shaking"_s;
    for (const QString& text : c.dialogs.plainMessages())
        out << u"box: "_s + text;
    for (const QString& text : c.dialogs.errors())
        out << u"error: "_s + text;
    return out;
}

// The picture a command without a digit scatters or installs on a copy that has drawn no
// picture yet: the first draw of the generator from its fixed start.
int firstRandomPicture() {
    // A default-constructed QRandomGenerator starts from the same seed each time, so this draw can
    // be repeated. bounded(8) gives 0 to 7, which leaves pictures 8 and 9 out of the random
    // choice.
    QRandomGenerator fresh;
    return int(fresh.bounded(8));
}

QAbstractButton* button(const TestCopy& c, int n) {
    const Ui::TChatForm& ui = c.form().ui;
    const std::array<QAbstractButton*, 9> j{ui.j1, ui.j2, ui.j3, ui.j4, ui.j5,
                                            ui.j6, ui.j7, ui.j8, ui.j9};
    // Takes n from 1 to 9, as in the buttons' names. Any other number makes at() throw instead of
    // reading past the array.
    return j.at(n - 1);
}

} // namespace

// Most tests start one or two complete copies, act on one of them and read the result with
// effects(). In a TwoCopies pair, a is the listener and b the dialler. What arrives depends on the
// event loop, so the tests wait for a count of reads before they look at the receiver.
class TestPrankCommands : public QObject {
    Q_OBJECT
private slots:
    // Runs before the first test, so every copy is created under the same default locale, whatever
    // the machine's own is.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void commands_data();
    void commands();
    void buttonsEndToEnd_data();
    void buttonsEndToEnd();
    void buttonsOnTheWire_data();
    void buttonsOnTheWire();
    void pranksThatReachNobody_data();
    void pranksThatReachNobody();
    void cursorCoversTheWindowsOwnControls();
    void showingTheWindowStartsTheShakeUpAndLeft();
    void panel_data();
    void panel();
    void previewAndFieldAtStart();
};

void TestPrankCommands::commands_data() {
    QTest::addColumn<bool>("toListener"); // received by the copy that accepted the chat
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("phrase"); // in the receiver's phrase list beforehand
    QTest::addColumn<QStringList>("effects");

    // Worked out once, and valid for each row because every row starts new copies whose generators
    // have not been used.
    const QString random = QString::number(firstRandomPicture());
    const QStringList none;
    // Each row is added twice, so that both ends of a connection are held to the same behaviour.
    for (bool toListener : {true, false}) {
        const char* side = toListener ? "listener" : "dialler";
        auto row = [&](const char* name, const QString& text, const QString& phrase,
                       const QStringList& effects) {
            QTest::addRow("%s: %s", side, name) << toListener << text << phrase << effects;
        };
        // The first digit is the command and the second the picture's index: "~15" is command 1
        // with picture 5.
        row("~15", u"~15"_s, {}, {u"scatter 5"_s});
        // Only one digit after the command counts: "~115" is command 1 with picture 1, and the 5
        // is dropped.
        row("~115", u"~115"_s, {}, {u"scatter 1"_s});
        row("~19, a bitmap", u"~19"_s, {}, {u"scatter 9"_s});
        row("~1", u"~1"_s, {}, {u"scatter "_s + random});
        // A trailing NUL counts as no digit at all and gives the random picture, unlike the "x" of
        // the next row, which is reported as an error.
        row("~1 NUL", u"~1"_s + QChar(0), {}, {u"scatter "_s + random});
        row("~1x", u"~1x"_s, {}, {u"error: 'x' не является целым числом."_s});
        row("~25", u"~25"_s, {}, {u"cursor 5"_s});
        row("~2", u"~2"_s, {}, {u"cursor "_s + random});
        // Picture 9 can be scattered but not used as a cursor, so the receiver gets a box instead.
        row("~29, a bitmap", u"~29"_s, {}, {u"box: Cursor not loaded"_s});
        row("~3", u"~3"_s, {}, {u"shaking"_s});
        row("~3 with a tail", u"~3abc"_s, {}, {u"shaking"_s});
        // Commands 4 to 9 have no effect on the receiver, whatever follows the digit.
        for (const QString& text : {u"~45"_s, u"~5"_s, u"~68"_s, u"~7x"_s, u"~80"_s, u"~912"_s})
            row(qPrintable(text), text, {}, none);
        // The phrase "NoJokes" in the receiver's list, in any of these letter cases, turns off
        // commands 1 and 2.
        row("~15 refused", u"~15"_s, u"NoJokes"_s, none);
        row("~1 refused", u"~1"_s, u"nojokes"_s, none);
        row("~25 refused", u"~25"_s, u"NOJOKES"_s, none);
        // The refusal comes before the digit is read: the same text without the phrase gives an
        // error, here nothing happens.
        row("~1x refused", u"~1x"_s, u"NoJokes"_s, none);
        row("~3 never refused", u"~3"_s, u"NoJokes"_s, {u"shaking"_s});
        row("~15, a phrase that is not it", u"~15"_s, u"No Jokes"_s, {u"scatter 5"_s});
    }
}

void TestPrankCommands::commands() {
    QFETCH(bool, toListener);
    QFETCH(QString, text);
    QFETCH(QString, phrase);
    QFETCH(QStringList, effects);
    TwoCopies t;
    QVERIFY(t.connect());
    TestCopy& to = toListener ? t.a : t.b;
    TestCopy& from = toListener ? t.b : t.a;
    // Has to be in the list before the command is sent, since the receiver decides when the text
    // arrives.
    if (!phrase.isEmpty())
        to.form().ui.lst->addItem(phrase);
    // A known starting point, from which the first step of the shaking can be checked below.
    to.desktop.pointer = QPoint(50, 60);

    // One text at a time: two sent together could arrive as one.
    const std::shared_ptr<int> reads = countReads(to);
    // The counter is set up before this call, so the read cannot be missed.
    from.links().sendControl(text);
    QTRY_COMPARE(*reads, 1);
    QCOMPARE(::effects(to), effects);
    // The leading :: is needed because the fetched column effects hides the function of that name.
    // The sender itself must show nothing.
    QCOMPARE(::effects(from), QStringList());
    if (effects.contains(u"shaking"_s)) {
        QTRY_VERIFY(!to.desktop.moves.isEmpty());
        // The first step goes one pixel up and left, from (50, 60) to (49, 59).
        QCOMPARE(to.desktop.moves.first(), QPoint(49, 59));
        // The same command again stops it.
        from.links().sendControl(text);
        QTRY_COMPARE(*reads, 2);
        QVERIFY(!to.form().pranks->Shivering.isEnabled());
    }
}

void TestPrankCommands::buttonsEndToEnd_data() {
    QTest::addColumn<bool>("fromListener");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("effects"); // on the peer
    for (bool fromListener : {true, false}) {
        const char* side = fromListener ? "listener" : "dialler";
        auto row = [&](const char* name, int button, const QString& typed,
                       const QStringList& effects) {
            QTest::addRow("%s: %s", side, name) << fromListener << button << typed << effects;
        };
        row("j1 at 8", 1, u"8"_s, {u"scatter 8"_s});
        // The text goes out whole as "~112", and the receiver takes only the 1 after the command.
        row("j1, 12 typed", 1, u"12"_s, {u"scatter 1"_s});
        row("j2 at 0", 2, u"0"_s, {u"cursor 0"_s});
        row("j2 at 8", 2, u"8"_s, {u"cursor 8"_s});
        // Sends "~34". Command 3 ignores what follows it, so the number in the field makes no
        // difference.
        row("j3", 3, u"4"_s, {u"shaking"_s});
    }
}

void TestPrankCommands::buttonsEndToEnd() {
    QFETCH(bool, fromListener);
    QFETCH(int, button);
    QFETCH(QString, typed);
    QFETCH(QStringList, effects);
    TwoCopies t;
    QVERIFY(t.connect());
    TestCopy& from = fromListener ? t.a : t.b;
    TestCopy& to = fromListener ? t.b : t.a;
    // Written into the edit itself, because setValue would hold the number to the field's maximum
    // of 8 and "12" could not be tried.
    from.form().ui.s->edit()->setText(typed);
    from.dialogs.clear(); // the preview of a number outside the list

    const std::shared_ptr<int> reads = countReads(to);
    ::button(from, button)->click();
    QTRY_COMPARE(*reads, 1);
    QCOMPARE(::effects(to), effects);
    QCOMPARE(::effects(from), QStringList());
}

void TestPrankCommands::buttonsOnTheWire_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    for (int n = 1; n <= 9; ++n)
        QTest::addRow("j%d", n) << n << u"7"_s << u"~%1"_s.arg(n).toLatin1() + "7";
    QTest::newRow("j1, 12 typed") << 1 << u"12"_s << QByteArray("~112");
    // Text that is not a number is sent as 0, not left out.
    QTest::newRow("j4, no number") << 4 << u"?"_s << QByteArray("~40");
}

// What the panel's buttons write, byte for byte, to a peer that dialled this copy.
void TestPrankCommands::buttonsOnTheWire() {
    QFETCH(int, button);
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    TestCopy a(1);
    // Bare sockets play the peer, so the bytes can be read before any receiving code interprets
    // them.
    QTcpSocket chat, control;
    QVERIFY(dialAsPeer(a, chat));
    // The control socket has to be listening before it can be dialled, so this wait comes between
    // the two connections.
    QTRY_VERIFY(a.links().RSSock.isActive());
    QVERIFY(dialAsPeer(a, control, a.links().BasePort() + 100, 2));
    // Until the copy has accepted the control connection, a button press would have nobody to send
    // to.
    QTRY_COMPARE(a.links().RSSock.connectionCount(), 1);

    a.form().ui.s->edit()->setText(typed);
    a.dialogs.clear();
    ::button(a, button)->click();
    QByteArray got;
    // The bytes may come in several pieces, so each try adds to what was read before. With >= a
    // surplus ends the wait as well and then shows up in the comparison.
    QTRY_VERIFY((got += control.readAll()).size() >= bytes.size());
    QCOMPARE(got, bytes);
    QVERIFY(a.dialogs.shown().isEmpty());
}

void TestPrankCommands::pranksThatReachNobody_data() {
    QTest::addColumn<bool>("serverRole");
    QTest::addColumn<QStringList>("errors");
    // Either way the sender is told: the dialler's side as much as the listener's.
    QTest::newRow("dialler that is not connected")
        << false << QStringList{u"Нет соединения с собеседником."_s};
    QTest::newRow("listener without the peer")
        << true << QStringList{u"Нет соединения с собеседником."_s};
}

void TestPrankCommands::pranksThatReachNobody() {
    QFETCH(bool, serverRole);
    QFETCH(QStringList, errors);
    TestCopy a(1);
    // Only the role is set and no connection is made, so the click has no peer to reach in either
    // row.
    a.links().ServerRole = serverRole;
    a.form().ui.j1->click();
    QCOMPARE(a.dialogs.errors(), errors);
}

void TestPrankCommands::cursorCoversTheWindowsOwnControls() {
    TwoCopies t;
    QVERIFY(t.connect());
    const Ui::TChatForm& ui = t.a.form().ui;
    // The viewports and the splitter handle are listed separately, because such inner widgets can
    // carry a cursor of their own that hides the one set on their parent.
    const QList<QWidget*> own = {
        &t.a.form(), ui.Bevel1,     ui.Splitter1,         ui.Splitter1->handle(1),
        ui.Panel1,   ui.StatusBar1, ui.Memo1->viewport(), ui.Memo2->viewport(),
        ui.lst};
    const std::shared_ptr<int> reads = countReads(t.a);
    int expected = 0;
    // Picture 9 cannot become a cursor, so after it the widgets must still show picture 7. That is
    // why the check below expects 7 for index 9.
    for (int index : {5, 7, 9}) { // the bitmap last: it changes nothing
        t.b.links().sendControl(u"~2"_s + QString::number(index));
        ++expected;
        QTRY_COMPARE(*reads, expected);
        for (QWidget* w : own)
            QVERIFY2(w->cursor().pixmap().toImage() == picture(t.a, index == 9 ? 7 : index),
                     qPrintable(w->objectName()));
    }
    // Exactly one box for three commands: pictures 5 and 7 must not bring up any.
    QCOMPARE(t.a.dialogs.plainMessages(), QStringList{u"Cursor not loaded"_s});
    // Controls inside the panels keep their own setting.
    for (QWidget* inner : std::initializer_list<QWidget*>{ui.SpeedButton1, ui.j1, ui.JPan})
        QVERIFY2(!inner->testAttribute(Qt::WA_SetCursor), qPrintable(inner->objectName()));
}

void TestPrankCommands::showingTheWindowStartsTheShakeUpAndLeft() {
    TestCopy a(1);
    // Set to the opposite direction first, so the check passes only if showing the window really
    // resets the step.
    a.form().pranks->ShakeStep = -1;
    a.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&a.form()));
    QCOMPARE(a.form().pranks->ShakeStep, 1);
}

void TestPrankCommands::panel_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QRect>("place");
    // A default QSize is (-1, -1), which isEmpty() reports as empty.
    QTest::addColumn<QSize>("picture"); // empty: a blank button
    QTest::newRow("j1") << 1 << QRect(1, 1, 28, 28) << QSize(24, 23);
    QTest::newRow("j2") << 2 << QRect(32, 1, 28, 28) << QSize(11, 19);
    // The grid is uneven: j3 starts at 63 and is 29 wide, while j6 and j9 below it start at 64 and
    // are 28 wide. The positions are compared exactly, so evening them out fails the test.
    QTest::newRow("j3") << 3 << QRect(63, 1, 29, 28) << QSize(15, 22);
    QTest::newRow("j4") << 4 << QRect(1, 31, 28, 28) << QSize();
    QTest::newRow("j5") << 5 << QRect(32, 31, 28, 28) << QSize();
    QTest::newRow("j6") << 6 << QRect(64, 31, 28, 28) << QSize();
    QTest::newRow("j7") << 7 << QRect(1, 62, 28, 28) << QSize();
    QTest::newRow("j8") << 8 << QRect(32, 62, 28, 28) << QSize();
    QTest::newRow("j9") << 9 << QRect(64, 62, 28, 28) << QSize();
}

void TestPrankCommands::panel() {
    QFETCH(int, button);
    QFETCH(QRect, place);
    QFETCH(QSize, picture);
    TestCopy a(1);
    const auto* b = qobject_cast<QToolButton*>(::button(a, button));
    // The cast gives null for any other kind of button, and the test has to stop here before b is
    // used.
    QVERIFY(b);
    // geometry() is relative to the parent, so the positions mean something only once the parent
    // is known to be JPan.
    QCOMPARE(b->parentWidget(), a.form().ui.JPan);
    QCOMPARE(b->geometry(), place);
    QVERIFY(b->text().isEmpty());
    if (picture.isEmpty()) {
        QVERIFY(b->icon().isNull());
    } else {
        // Drawn at its own size, neither scaled nor cut.
        QCOMPARE(b->iconSize(), picture);
        // actualSize() can return less than was asked for, so equality shows that the icon really
        // holds a picture of this size.
        QCOMPARE(b->icon().actualSize(picture), picture);
    }
}

void TestPrankCommands::previewAndFieldAtStart() {
    TestCopy a(1);
    const Ui::TChatForm& ui = a.form().ui;
    QCOMPARE(ui.prv->geometry(), QRect(103, 57, 32, 32));
    QVERIFY(ui.prv->pixmap().isNull());
    QCOMPARE(ui.JLabel1->geometry(), QRect(93, 3, 48, 26));
    QVERIFY(ui.JLabel1->wordWrap());
    QCOMPARE(ui.s->minimum(), 0);
    // The field stops at 8 although the list has a picture 9, so stepping cannot reach that
    // bitmap.
    QCOMPARE(ui.s->maximum(), 8);
    // Stepped or set, the field keeps to the icons, and the preview follows it.
    ui.s->setValue(9);
    QCOMPARE(ui.s->value(), 8);
    // Checked without a wait, so the preview has to be updated within setValue itself.
    QCOMPARE(ui.prv->pixmap().toImage(), picture(a, 8));
}

// Creates a QApplication, which the widgets of the copies need.
QTEST_MAIN(TestPrankCommands)
#include "tst_prankcommands.moc"
