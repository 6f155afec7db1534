// Where each text read from the control link goes, whole, and what it does not reach.
#include "control/controldispatch.h"
#include "control/controlmessage.h"
#include "core/guard.h"
#include "support/scripteddialogs.h"

#include <QTest>
#include <deque>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records every call as a line; answers the refusal test and the random draws as told.
class RecordingTargets final : public ControlTargets {
public:
    // One line per call in the order made, so a test comparing the whole list catches an extra,
    // missing or reordered call.
    QStringList calls;
    bool refused = false;
    // Answers are used front first; once they run out, random() returns 0.
    std::deque<int> randomAnswers;

    void sticksVictory() override { calls << u"victory"_s; }
    void sticksBoard(const QString& message) override { calls << u"board "_s + message; }
    void sticksStarted() override { calls << u"started"_s; }
    // Leaves no line in calls, so the tables show the effect of a refusal but not whether the
    // question was asked.
    bool pranksRefused() override { return refused; }
    // The range is logged but not applied to the answer: a queued value is returned as it stands,
    // so a test must queue one that suits the range.
    int random(int range) override {
        calls << u"random %1"_s.arg(range);
        const int r = randomAnswers.empty() ? 0 : randomAnswers.front();
        // The front is read and removed only when there is one, since both are undefined on an
        // empty deque.
        if (!randomAnswers.empty())
            randomAnswers.pop_front();
        return r;
    }
    void DrawOnScreen(int index) override { calls << u"DrawOnScreen %1"_s.arg(index); }
    void ChangeCursor(int index) override { calls << u"ChangeCursor %1"_s.arg(index); }
    void toggleShivering() override { calls << u"shivering"_s; }
    void GetFileRCV(const QString& text) override { calls << u"GetFileRCV "_s + text; }
};

const QString Board21 = u"@S110000000000000000000"_s;
// The three lines of a report: a name, then two numbers, each closed by CR LF.
const QString Report = u"report.doc\r\n12\r\n100\r\n"_s;

} // namespace

// Qt Test runs the private slots as tests, and takes a slot with the suffix _data as the source of
// rows for the test of the same name. A renamed test needs its data slot renamed with it.
class TestControlDispatch : public QObject {
    Q_OBJECT
private slots:
    void dispatch_data();
    void dispatch();
    void refusal_data();
    void refusal();
    void reportShape_data();
    void reportShape();
};

// Each row gives one text as read, the full list of calls it must cause, and whether an error is
// shown.
void TestControlDispatch::dispatch_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("fails"); // a conversion error reaches the error box

    const QStringList none;
    // Sticks.
    QTest::newRow("@Victory") << u"@Victory"_s << QStringList{u"victory"_s} << false;
    // @Victory and @IsStarted must be the whole text, letter for letter: a line end, another case
    // or a second command behind it means no call at all.
    QTest::newRow("@Victory CR LF") << u"@Victory\r\n"_s << none << false;
    QTest::newRow("@victory") << u"@victory"_s << none << false;
    QTest::newRow("@VICTORY") << u"@VICTORY"_s << none << false;
    QTest::newRow("@Victory glued to @IsStarted") << u"@Victory@IsStarted"_s << none << false;
    QTest::newRow("@IsStarted glued to @Victory") << u"@IsStarted@Victory"_s << none << false;
    QTest::newRow("@IsStarted") << u"@IsStarted"_s << QStringList{u"started"_s} << false;
    QTest::newRow("@isstarted") << u"@isstarted"_s << none << false;
    QTest::newRow("board") << Board21 << QStringList{u"board "_s + Board21} << false;
    QTest::newRow("board glued to @IsStarted")
        << Board21 + u"@IsStarted"_s << QStringList{u"board "_s + Board21 + u"@IsStarted"_s}
        << false;
    // Only the @S in front makes this a board. The length is not checked here, so even @S alone is
    // passed on.
    QTest::newRow("short board goes to the game whole")
        << u"@S01"_s << QStringList{u"board @S01"_s} << false;
    QTest::newRow("@S alone") << u"@S"_s << QStringList{u"board @S"_s} << false;
    QTest::newRow("@s") << u"@s110000000000000000000"_s << none << false;
    QTest::newRow("@ alone") << u"@"_s << none << false;
    QTest::newRow("@ other") << u"@Hello"_s << none << false;

    // Pranks.
    QTest::newRow("~ alone") << u"~"_s << none << false;
    // The second character picks the prank: 1 draws, 2 changes the cursor, 3 shakes. Other values
    // are dropped without a call or an error.
    QTest::newRow("~0") << u"~0"_s << none << false;
    QTest::newRow("~05") << u"~05"_s << none << false;
    QTest::newRow("~4") << u"~4"_s << none << false;
    QTest::newRow("~45") << u"~45"_s << none << false;
    QTest::newRow("~6 tail") << u"~6abc\r\n"_s << none << false;
    QTest::newRow("~93") << u"~93"_s << none << false;
    QTest::newRow("~15") << u"~15"_s << QStringList{u"DrawOnScreen 5"_s} << false;
    QTest::newRow("~10") << u"~10"_s << QStringList{u"DrawOnScreen 0"_s} << false;
    QTest::newRow("~19") << u"~19"_s << QStringList{u"DrawOnScreen 9"_s} << false;
    QTest::newRow("~115: third character only")
        << u"~115"_s << QStringList{u"DrawOnScreen 1"_s} << false;
    // With no third character the index is drawn: random(8) is asked first, the test answers 6,
    // and 6 becomes the picture.
    QTest::newRow("~1 alone: random")
        << u"~1"_s << QStringList{u"random 8"_s, u"DrawOnScreen 6"_s} << false;
    // A NUL in third place counts as no character, so the index is drawn here too, even with a
    // digit behind the NUL.
    QTest::newRow("~1 NUL: random")
        << u"~1"_s + QChar(0) << QStringList{u"random 8"_s, u"DrawOnScreen 6"_s} << false;
    QTest::newRow("~1 NUL 5: random")
        << u"~1"_s + QChar(0) + u"5"_s << QStringList{u"random 8"_s, u"DrawOnScreen 6"_s} << false;
    // A third character that is neither a digit nor NUL fails to convert. The error comes before
    // any target is called, so the list stays empty.
    QTest::newRow("~1x") << u"~1x"_s << none << true;
    QTest::newRow("~1 space") << u"~1 5"_s << none << true;
    QTest::newRow("~1-") << u"~1-1"_s << none << true;
    QTest::newRow("~27") << u"~27"_s << QStringList{u"ChangeCursor 7"_s} << false;
    QTest::newRow("~2 alone: random")
        << u"~2"_s << QStringList{u"random 8"_s, u"ChangeCursor 6"_s} << false;
    QTest::newRow("~2x") << u"~2x"_s << none << true;
    QTest::newRow("~3") << u"~3"_s << QStringList{u"shivering"_s} << false;
    // Shaking takes no index, so the tail is ignored and the letter x, an error after ~1, does no
    // harm here.
    QTest::newRow("~3 tail") << u"~3x y"_s << QStringList{u"shivering"_s} << false;
    QTest::newRow("~35") << u"~35"_s << QStringList{u"shivering"_s} << false;

    // File window.
    QTest::newRow("report") << Report << QStringList{u"GetFileRCV "_s + Report} << false;
    QTest::newRow("empty report") << u"\r\n0\r\n0\r\n"_s
                                  << QStringList{u"GetFileRCV \r\n0\r\n0\r\n"_s} << false;
    // Text that begins with neither @ nor ~ goes to the file window unchanged, whether or not it
    // has the shape of a report.
    QTest::newRow("aborted") << u"aborted"_s << QStringList{u"GetFileRCV aborted"_s} << false;
    QTest::newRow("other text") << u"hello"_s << QStringList{u"GetFileRCV hello"_s} << false;
    // Nothing is trimmed: the blank is the first character, so the command behind it is not seen.
    QTest::newRow("space before @Victory")
        << u" @Victory"_s << QStringList{u"GetFileRCV  @Victory"_s} << false;
    QTest::newRow("two reports glued")
        << Report + Report << QStringList{u"GetFileRCV "_s + Report + Report} << false;
    // A read is handled once, as a whole. The ~15 behind the report travels with it and draws
    // nothing.
    QTest::newRow("report then prank")
        << Report + u"~15"_s << QStringList{u"GetFileRCV "_s + Report + u"~15"_s} << false;
    QTest::newRow("aborted glued to a report")
        << u"aborted"_s + Report << QStringList{u"GetFileRCV aborted"_s + Report} << false;

    // A report is a report whatever its file's name begins with.
    for (const QString& name :
         {u"~15.txt"_s, u"~1x.txt"_s, u"~2"_s, u"~3 songs.mp3"_s, u"@Victory"_s, u"@IsStarted"_s,
          u"@S11.txt"_s, u"@S11111111111111111111x"_s}) {
        // Each name would be a command if the first characters decided, so these rows show that
        // the report's shape is tested before them. The last name has an x before its 21st digit
        // and so is not a whole board.
        const QString report = name + u"\r\n4\r\n1000\r\n"_s;
        QTest::addRow("report of %s", qPrintable(name))
            << report << QStringList{u"GetFileRCV "_s + report} << false;
    }
    // ... and a command glued in front of a report reads as that report's name.
    QTest::newRow("prank then report")
        << u"~15"_s + Report << QStringList{u"GetFileRCV ~15"_s + Report} << false;

    // A whole board in front is a move: the game reads its 21 digits and nothing behind.
    QTest::newRow("board then report")
        << Board21 + Report << QStringList{u"board "_s + Board21 + Report} << false;
    // The nines show that a digit of any value counts towards the 21 that put a board ahead of a
    // report.
    QTest::newRow("board of nines then report")
        << u"@S"_s + QString(21, u'9') + Report
        << QStringList{u"board @S"_s + QString(21, u'9') + Report} << false;
    QTest::newRow("report then board")
        << Report + Board21 << QStringList{u"GetFileRCV "_s + Report + Board21} << false;

    // Not the shape of a report: classified by the first character.
    QTest::newRow("~1 name, two lines")
        << u"~15.txt\r\n4\r\n"_s << QStringList{u"DrawOnScreen 5"_s} << false;
    QTest::newRow("~1 name, lone LF")
        << u"~15.txt\n4\n1000\n"_s << QStringList{u"DrawOnScreen 5"_s} << false;
    QTest::newRow("~1 name, last line open")
        << u"~15.txt\r\n4\r\n1000"_s << QStringList{u"DrawOnScreen 5"_s} << false;
    // Since this is no report, the a after ~1 is read as an index and fails to convert.
    QTest::newRow("~1 name, letters for a count")
        << u"~1a.txt\r\nfour\r\n1000\r\n"_s << none << true;
    // A minus sign is not a digit, so the count line breaks the shape and ~17 draws picture 7.
    QTest::newRow("~1 name, negative count")
        << u"~17\r\n-1\r\n0\r\n"_s << QStringList{u"DrawOnScreen 7"_s} << false;
    QTest::newRow("~1 name, empty count")
        << u"~13\r\n\r\n0\r\n"_s << QStringList{u"DrawOnScreen 3"_s} << false;
    QTest::newRow("~3 name, CR inside a line")
        << u"~3\r\r\n4\r\n1000\r\n"_s << QStringList{u"shivering"_s} << false;

    QTest::newRow("empty read") << QString() << none << false;
}

void TestControlDispatch::dispatch() {
    // QFETCH looks a column up by name and type while the test runs, so both must match what the
    // data function added.
    QFETCH(QString, text);
    QFETCH(QStringList, calls);
    QFETCH(bool, fails);

    ScriptedDialogs dialogs;
    Guard guard(dialogs);
    RecordingTargets targets;
    // Six differs from the 0 given when no answer is queued, so the expected index proves that the
    // drawn value was used.
    targets.randomAnswers = {6};
    // Guard catches what the dispatch throws and shows it through the dialogs, which is why a
    // failure is counted there and does not end the test.
    guard([&] { DispatchControlMessage(text, targets); });
    QCOMPARE(targets.calls, calls);
    QCOMPARE(dialogs.errors().size(), fails ? 1 : 0);
}

void TestControlDispatch::refusal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("calls");
    // The refusal comes before the picture is chosen: no draw, no error.
    QTest::newRow("~15") << u"~15"_s << QStringList();
    QTest::newRow("~1") << u"~1"_s << QStringList();
    // The same text is a conversion error in dispatch_data; here it must cause none.
    QTest::newRow("~1x") << u"~1x"_s << QStringList();
    QTest::newRow("~25") << u"~25"_s << QStringList();
    QTest::newRow("~2") << u"~2"_s << QStringList();
    // Shaking cannot be refused.
    QTest::newRow("~3") << u"~3"_s << QStringList{u"shivering"_s};
    QTest::newRow("game unaffected") << u"@IsStarted"_s << QStringList{u"started"_s};
}

// No random answers are queued, yet a draw would still be noticed, because random() logs its line
// before answering.
void TestControlDispatch::refusal() {
    QFETCH(QString, text);
    QFETCH(QStringList, calls);
    ScriptedDialogs dialogs;
    Guard guard(dialogs);
    RecordingTargets targets;
    targets.refused = true;
    guard([&] { DispatchControlMessage(text, targets); });
    QCOMPARE(targets.calls, calls);
    QVERIFY(dialogs.errors().isEmpty());
}

// The shape needs three lines closed by CR LF: any name, even an empty one, then two lines of
// digits with at least one digit each. What follows the third line does not matter.
void TestControlDispatch::reportShape_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("report");
    QTest::newRow("report") << Report << true;
    QTest::newRow("no name") << u"\r\n0\r\n0\r\n"_s << true;
    QTest::newRow("more behind") << Report + u"x"_s << true;
    QTest::newRow("big numbers") << u"a\r\n9999999\r\n9999999\r\n"_s << true;
    QTest::newRow("Cyrillic name") << u"отчёт.doc\r\n1\r\n2\r\n"_s << true;
    QTest::newRow("two lines") << u"a\r\n1\r\n"_s << false;
    QTest::newRow("third line open") << u"a\r\n1\r\n2"_s << false;
    QTest::newRow("LF breaks") << u"a\n1\n2\n"_s << false;
    QTest::newRow("CR breaks") << u"a\r1\r2\r"_s << false;
    // Three proper CR LF lines are present, but a lone LF inside the name is enough to refuse the
    // text.
    QTest::newRow("lone LF in name") << u"a\nb\r\n1\r\n2\r\n"_s << false;
    QTest::newRow("space in count") << u"a\r\n1 \r\n2\r\n"_s << false;
    QTest::newRow("plus sign") << u"a\r\n+1\r\n2\r\n"_s << false;
    QTest::newRow("empty total") << u"a\r\n1\r\n\r\n"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestControlDispatch::reportShape() {
    QFETCH(QString, text);
    QFETCH(bool, report);
    QCOMPARE(isProgressReport(text), report);
}

QTEST_MAIN(TestControlDispatch)
#include "tst_controldispatch.moc"
