// What a notice about an arrival says, and when one is given at all.
#include "app/arrivalnotices.h"
#include "support/fakedesktop.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The shortening of text is checked from a table through a static call; the other tests give an
// ArrivalNotices a FakeDesktop and read back the notices and buttons it recorded.
class TestArrivalNotices : public QObject {
    Q_OBJECT
private slots:
    void firstWords_data();
    void firstWords();
    void noticesOnlyWhileTheUserIsElsewhere();
    void buttonsRunWhatIsSetWhenClicked();
};

void TestArrivalNotices::firstWords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString word = u"слово "_s; // six characters with its blank
    const QString forty = word.repeated(40);
    QTest::newRow("short") << u"Привет, как дела?"_s << u"Привет, как дела?"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("lines and blanks become one blank")
        << u"  раз\r\nдва\rтри\n\tчетыре  "_s << u"раз два три четыре"_s;
    // The literal is split after \x1b because a hex escape would take the following b as another
    // digit.
    QTest::newRow("control characters") << u"a\x01\x1b"
                                           "b\x7f"_s
                                        << u"a b"_s;
    // Text that just fits gets no ellipsis.
    QTest::newRow("exactly the limit")
        << u"x"_s.repeated(ArrivalNotices::MaxBody) << u"x"_s.repeated(ArrivalNotices::MaxBody);
    // Thirteen words with the blanks between them make 77 characters; a fourteenth passes 80.
    QTest::newRow("cut after a whole word") << forty << word.repeated(13).trimmed() + u'…';
    // The x's and " ab" fill the limit exactly, so ab is a whole word and stays; only c is lost.
    QTest::newRow("word ending at the limit")
        << u"x"_s.repeated(ArrivalNotices::MaxBody - 3) + u" ab c"_s
        << u"x"_s.repeated(ArrivalNotices::MaxBody - 3) + u" ab…"_s;
    // With no blank to cut at, the word itself is cut at MaxBody, and the ellipsis comes on top of
    // the limit.
    QTest::newRow("one long word")
        << u"y"_s.repeated(500) << u"y"_s.repeated(ArrivalNotices::MaxBody) + u'…';
    // The run of blanks is longer than the limit, so the limit must count characters after blanks
    // are joined, or b would be lost.
    QTest::newRow("blanks far before more words")
        << u"a"_s + QString(1000, u' ') + u"b"_s << u"a b"_s;
}

void TestArrivalNotices::firstWords() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ArrivalNotices::firstWords(text), shown);
}

void TestArrivalNotices::noticesOnlyWhileTheUserIsElsewhere() {
    FakeDesktop desktop;
    bool here = true;
    // The lambda holds `here` by reference, so changing it below changes the answer for this same
    // object.
    ArrivalNotices notices(
        desktop, [&] { return here; }, [] { return u"10.0.0.5"_s; });
    notices.textArrived(u"unseen"_s);
    notices.fileArrived(u"a.txt"_s);
    QCOMPARE(desktop.notices, QList<FakeDesktop::Notice>());
    here = false;
    notices.textArrived(u"new\r\ntext"_s);
    notices.fileArrived(u"b.txt"_s);
    // Compares the whole list, which also shows that the two earlier arrivals were not held back
    // and delivered late.
    QCOMPARE(desktop.notices,
             (QList<FakeDesktop::Notice>{{u"10.0.0.5"_s, u"new text"_s},
                                         {u"10.0.0.5"_s, u"Получен файл b.txt"_s}}));
}

// The button runs the handler set at the click, and nothing once the notices are gone: the
// desktop keeps a notice, and its button, as long as it likes.
void TestArrivalNotices::buttonsRunWhatIsSetWhenClicked() {
    // Declared outside the block, as is `ran`, so that both outlive `notices` and its button can
    // still be clicked at the end.
    FakeDesktop desktop;
    QStringList ran;
    {
        ArrivalNotices notices(
            desktop, [] { return false; }, [] { return u"peer"_s; });
        // No handler is set yet: the notice is still given, but its recorded action has an empty
        // label and nothing to run.
        notices.textArrived(u"without a button"_s);
        notices.openChat = [&] { ran << u"open"_s; };
        notices.saveFile = [&] { ran << u"save"_s; };
        notices.textArrived(u"text"_s);
        notices.fileArrived(u"a.txt"_s);
        QCOMPARE(desktop.actions.size(), 3);
        QCOMPARE(desktop.actions[0].label, QString());
        QVERIFY(!desktop.actions[0].run);
        QCOMPARE(desktop.actions[1].label, u"Открыть"_s);
        QCOMPARE(desktop.actions[2].label, u"Сохранить..."_s);
        desktop.actions[1].run();
        desktop.actions[2].run();
        QCOMPARE(ran, (QStringList{u"open"_s, u"save"_s}));
        // Set after the notice was given, yet the old button must run it, so the action can't hold
        // a copy of the earlier handler.
        notices.saveFile = [&] { ran << u"save, set later"_s; };
        desktop.actions[2].run();
        QCOMPARE(ran.last(), u"save, set later"_s);
        // A cleared handler makes the click do nothing; `ran` stays at open, save and "save, set
        // later".
        notices.openChat = nullptr;
        desktop.actions[1].run();
        QCOMPARE(ran.size(), 3);
    }
    // saveFile was still set when the block ended, so it is the end of `notices` that must silence
    // this click.
    desktop.actions[2].run();
    QCOMPARE(ran.size(), 3);
}

QTEST_MAIN(TestArrivalNotices)
#include "tst_arrivalnotices.moc"
