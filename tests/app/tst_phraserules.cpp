// The phrase list's order and where the list pops up, without widgets.
#include "app/phraserules.h"

#include <QTest>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

// Qt Test calls each slot by name. A slot with a matching _data function runs once per row, with
// the columns fetched by name, so a new case is normally one more row.
class TestPhraseRules : public QObject {
    Q_OBJECT
private slots:
    void builtInPhrasesAreInListOrder();
    void insertingKeepsTheOrder();
    void lessThan_data();
    void lessThan();
    void placeList_data();
    void placeList();
};

namespace {
// Fixed, so that the expected orders do not depend on the language of the machine running the
// tests.
const QLocale English(QLocale::English, QLocale::UnitedStates);
} // namespace

void TestPhraseRules::builtInPhrasesAreInListOrder() {
    const QStringList builtIn = phrases::builtIn();
    // Pins the number of phrases, so adding or removing one means changing this line too.
    QCOMPARE(builtIn.size(), 17);
    QStringList sorted = builtIn;
    // Reversed first, so that a sort which leaves its input alone fails.
    std::reverse(sorted.begin(), sorted.end());
    phrases::Order(English).sort(sorted);
    QCOMPARE(sorted, builtIn);
    // Qt's own case-insensitive sort agrees on these phrases.
    QStringList qtSorted = builtIn;
    std::reverse(qtSorted.begin(), qtSorted.end());
    qtSorted.sort(Qt::CaseInsensitive);
    QCOMPARE(qtSorted, builtIn);
}

void TestPhraseRules::insertingKeepsTheOrder() {
    // Added one by one in an unsorted order, as lines of a file arrive.
    const QStringList input = {u"Пока!"_s, u"hello"_s, u"Ёлка"_s, u"HELLO"_s, u"Жук"_s,
                               u"ель"_s,   u""_s,      u"Zed"_s,  u"Hello"_s, u"apple"_s};
    const phrases::Order order(English);
    QStringList list;
    // insertRow gets a list that is already in order, which holds from the empty list onwards.
    // After "Пока!", "hello" and "Ёлка" the list is hello, Ёлка, Пока!, so "HELLO" goes to row 1,
    // behind its equal.
    for (const QString& phrase : input)
        list.insert(order.insertRow(list, phrase), phrase);
    // Equal but for case, entries keep the order they came in.
    const QStringList expected = {u""_s,    u"apple"_s, u"hello"_s, u"HELLO"_s, u"Hello"_s,
                                  u"Zed"_s, u"Ёлка"_s,  u"ель"_s,   u"Жук"_s,   u"Пока!"_s};
    // "Ёлка" stands before "ель" because Ё and Е count as the same letter at first. The second
    // letters are equal too, and the third ones, к and ь, decide.
    QCOMPARE(list, expected);
    // Sorting the lines at once gives the same.
    QStringList sorted = input;
    // The sort has to be stable, or the three spellings of "hello" could change places.
    order.sort(sorted);
    QCOMPARE(sorted, expected);
}

// The column less is the answer for a against b, and greater the answer for b against a. Both
// false means that the two rank as equal.
void TestPhraseRules::lessThan_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    QTest::addColumn<bool>("greater");
    const QString en = u"en_US"_s;
    // Letter case.
    QTest::newRow("case ignored, Latin") << en << u"HELLO!"_s << u"hello!"_s << false << false;
    QTest::newRow("case ignored, Cyrillic") << en << u"ПРИВЕТ!"_s << u"привет!"_s << false << false;
    // By character code "B" (66) would come before "a" (97), so this row fails for a plain code
    // comparison.
    QTest::newRow("lower before upper letter") << en << u"apple"_s << u"Banana"_s << true << false;
    QTest::newRow("prefix first") << en << u"Hi"_s << u"hi!"_s << true << false;
    QTest::newRow("empty first") << en << u""_s << u" "_s << true << false;
    // Punctuation, then digits, then letters.
    QTest::newRow("punctuation before digits") << en << u"!wow"_s << u"123"_s << true << false;
    QTest::newRow("underscore before digits") << en << u"_x"_s << u"9"_s << true << false;
    // The code of the tilde, 126, lies above those of the Latin letters, so this order has to come
    // from the rules and not from the codes.
    QTest::newRow("tilde before letters") << en << u"~y"_s << u"a"_s << true << false;
    QTest::newRow("brace before letters") << en << u"{"_s << u"Аист"_s << true << false;
    QTest::newRow("digits before letters") << en << u"9a"_s << u"a"_s << true << false;
    QTest::newRow("digits before Cyrillic") << en << u"123"_s << u"Аист"_s << true << false;
    // Letters.
    QTest::newRow("Latin before Cyrillic") << en << u"zzz"_s << u"Аист"_s << true << false;
    QTest::newRow("Yo before Zhe") << en << u"ёж"_s << u"Жук"_s << true << false;
    // The difference between Е and Ё counts only as a tie-break, when nothing else in the two
    // phrases differs.
    QTest::newRow("Ye before Yo, the rest equal") << en << u"Еж"_s << u"ёж"_s << true << false;
    QTest::newRow("Yo with Ye, a later letter decides")
        << en << u"ЁА"_s << u"еб"_s << true << false;
    // The user's language.
    QTest::newRow("A umlaut beside A in English")
        << en << u"Äpple"_s << u"Zebra"_s << true << false;
    // Swedish treats Ä as a letter of its own after Z, so the locale handed to Order has to reach
    // the comparison.
    QTest::newRow("A umlaut after Z in Swedish")
        << u"sv_SE"_s << u"Äpple"_s << u"Zebra"_s << false << true;
    QTest::newRow("C: tilde still before letters") << u"C"_s << u"~y"_s << u"a"_s << true << false;
    QTest::newRow("C: Yo still with Ye") << u"C"_s << u"ёж"_s << u"Жук"_s << true << false;
    QTest::newRow("C: case still ignored") << u"C"_s << u"Yes!"_s << u"yes!"_s << false << false;
}

void TestPhraseRules::lessThan() {
    QFETCH(QString, locale);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QFETCH(bool, greater);
    // Braces are needed here: with parentheses the line would declare a function taking a QLocale.
    const phrases::Order order{QLocale(locale)};
    QCOMPARE(order.lessThan(a, b), less);
    QCOMPARE(order.lessThan(b, a), greater);
}

void TestPhraseRules::placeList_data() {
    // A 400 by 400 window whose client area starts at (104, 130) on the screen, with the
    // five-row list (193 by 69) and the command bar 124 high: the list may go from left 0
    // to 197 and from top 124 to 321.
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("expected");
    const QSize window(400, 400);
    // The list's corner lies 5 left of and above the pointer, counted from the client area: 250 -
    // 104 - 5 = 141 and 400 - 130 - 5 = 265.
    QTest::newRow("inside") << QPoint(250, 400) << window << QPoint(141, 265);
    QTest::newRow("right edge reached") << QPoint(306, 400) << window << QPoint(197, 265);
    QTest::newRow("past the right edge") << QPoint(480, 400) << window << QPoint(197, 265);
    QTest::newRow("left of the client area") << QPoint(90, 400) << window << QPoint(0, 265);
    QTest::newRow("bottom edge reached") << QPoint(250, 456) << window << QPoint(141, 321);
    QTest::newRow("past the bottom edge") << QPoint(250, 700) << window << QPoint(141, 321);
    QTest::newRow("over the command bar") << QPoint(250, 150) << window << QPoint(141, 124);
    // Exactly on the limit: 259 - 130 - 5 = 124.
    QTest::newRow("just below the command bar") << QPoint(250, 259) << window << QPoint(141, 124);
    QTest::newRow("above the window") << QPoint(250, 0) << window << QPoint(141, 124);
    QTest::newRow("bottom-right corner") << QPoint(600, 600) << window << QPoint(197, 321);
    // A window too small for the list: the left edge and the command bar win.
    QTest::newRow("too narrow") << QPoint(250, 300) << QSize(150, 400) << QPoint(0, 165);
    // Here the lowest allowed top, 150 - 69 - 10 = 71, is less than the bar's 124. The lower bound
    // has to be applied last, and std::clamp is undefined for such crossed bounds.
    QTest::newRow("too low") << QPoint(250, 300) << QSize(400, 150) << QPoint(141, 124);
}

void TestPhraseRules::placeList() {
    QFETCH(QPoint, pointer);
    QFETCH(QSize, outer);
    QFETCH(QPoint, expected);
    const phrases::Frame frame{QPoint(104, 130), outer, 124};
    QCOMPARE(phrases::placeList(pointer, frame, QSize(193, 69)), expected);
}

QTEST_APPLESS_MAIN(TestPhraseRules)
#include "tst_phraserules.moc"
