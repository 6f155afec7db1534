// The user guide's RTF read into HTML for the program's own guide window.
#include "core/rtfhtml.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// Each row's RTF goes through rtfToHtml and then into a QTextDocument, so the checks bear on what
// Qt reads from the HTML; the markup itself may change freely.
class TestRtfHtml : public QObject {
    Q_OBJECT
private slots:
    void readsWhatTheGuideUses_data();
    void readsWhatTheGuideUses();
};

void TestRtfHtml::readsWhatTheGuideUses_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // the paragraphs, one a line
    // The first paragraph's first character and its block.
    QTest::addColumn<bool>("bold");
    // QTest checks each row value against its column's type, so whole sizes are written 12.0, not
    // 12.
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<int>("left");   // margin, pixels
    QTest::addColumn<int>("indent"); // of the first line, pixels
    QTest::addColumn<int>("after");  // space after, pixels
    // The outer group stays open here; the brace that ends each row built on it closes it.
    const QByteArray head = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
    QTest::newRow("Windows-1251 bytes")
        << head + "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\'97 \\'b8\\'eb\\'ea\\'e0\\par}" << QString()
        << u"Привет — ёлка"_s << false << 12.0 << false << 0 << 0 << 0;
    // Neither the title nor the font name Arial may leak into the body; the title's bytes need the
    // code page too.
    QTest::newRow("the title and no font table")
        << head +
               "{\\info{\\title \\'d0\\'f3\\'ea\\'ee\\'e2\\'ee\\'e4\\'f1\\'f2\\'e2\\'ee}}Text\\par}"
        << u"Руководство"_s << u"Text"_s << false << 12.0 << false << 0 << 0 << 0;
    // \fs counts half-points, so 32 gives 16 points. \sa counts twips, 15 to a pixel at 96 dpi, so
    // 240 gives 16 pixels.
    QTest::newRow("a centred bold heading")
        << head + "{\\pard\\sa240\\qc\\b\\fs32 Tolchat\\par}" << QString() << u"Tolchat"_s << true
        << 16.0 << true << 0 << 0 << 16;
    // The bullets' hanging indent: 360 and -240 twips.
    QTest::newRow("a bullet") << head + "{\\pard\\sa80\\fi-240\\li360 \\'95\\tab Item\\par}"
                              << QString() << u"•\u00a0 Item"_s << false << 12.0 << false << 24
                              << -16 << 5;
    // A group's formatting ends with it; \pard starts the next paragraph afresh.
    QTest::newRow("formatting ends with its group")
        << head + "{\\pard\\qc{\\b Bold}\\par}{\\pard Plain\\par}" << QString() << u"Bold\nPlain"_s
        << true << 12.0 << true << 0 << 0 << 0;
    // \~ becomes a no-break space, while the optional hyphen \- leaves nothing: "e\-f" reads "ef".
    QTest::newRow("escaped characters")
        << head + "a\\\\b \\{c\\} d\\~e\\-f\\par}" << QString() << u"a\\b {c} d\u00a0ef"_s << false
        << 12.0 << false << 0 << 0 << 0;
    QTest::newRow("unicode with its stand-in skipped")
        << head + "\\uc1\\u8470?5 \\u-3913?\\par}" << QString() << u"№5 \uf0b7"_s << false << 12.0
        << false << 0 << 0 << 0;
    QTest::newRow("HTML in the text stays text")
        << head + "<b>&amp;</b>\\par}" << QString() << u"<b>&amp;</b>"_s << false << 12.0 << false
        << 0 << 0 << 0;
    QTest::newRow("an unknown destination is skipped")
        << head + "{\\*\\generator Writer;}Kept\\par}" << QString() << u"Kept"_s << false << 12.0
        << false << 0 << 0 << 0;
    // Damaged files: a group left open, a control word at the very end, nesting far deeper
    // than any document.
    QTest::newRow("unclosed") << QByteArray("{\\rtf1 Half") << QString() << u"Half"_s << false
                              << 12.0 << false << 0 << 0 << 0;
    QTest::newRow("ends in a backslash") << QByteArray("{\\rtf1 End\\") << QString() << u"End"_s
                                         << false << 12.0 << false << 0 << 0 << 0;
    // Only the first 64 braces open groups; the other 99936 come out as text, and no closing brace
    // does.
    QTest::newRow("deep nesting") << QByteArray(100000, '{') + "deep" + QByteArray(100000, '}')
                                  << QString() << QString(100000 - 64, u'{') + u"deep"_s << false
                                  << 12.0 << false << 0 << 0 << 0;
}

void TestRtfHtml::readsWhatTheGuideUses() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, bold);
    QFETCH(double, points);
    QFETCH(bool, centred);
    QFETCH(int, left);
    QFETCH(int, indent);
    QFETCH(int, after);
    QTextDocument doc;
    doc.setHtml(rtfToHtml(rtf));
    QCOMPARE(doc.metaInformation(QTextDocument::DocumentTitle), title);
    // Raw: the plain text would turn no-break spaces into spaces.
    QCOMPARE(doc.toRawText().replace(QChar::ParagraphSeparator, u'\n'), text);
    // Only the first paragraph's format is compared, so in a row of several paragraphs the later
    // ones are checked by their text alone.
    const QTextBlock first = doc.firstBlock();
    const QTextCharFormat chars = first.begin().fragment().charFormat();
    QCOMPARE(chars.fontWeight() >= QFont::Bold, bold);
    // Qt gives 0 here when no point size is set, so the 12.0 rows also prove that a size arrives
    // where the RTF names none.
    QCOMPARE(chars.fontPointSize(), points);
    QCOMPARE(first.blockFormat().alignment().testFlag(Qt::AlignHCenter), centred);
    QCOMPARE(qRound(first.blockFormat().leftMargin()), left);
    QCOMPARE(qRound(first.blockFormat().textIndent()), indent);
    // Rounded because twips need not make whole pixels: the bullet's \sa80 is 80 / 15 = 5.33,
    // expected as 5.
    QCOMPARE(qRound(first.blockFormat().bottomMargin()), after);
}

// Text and formats are read without a window, so a QCoreApplication is enough; a check that uses
// widgets or pixmaps would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestRtfHtml)
#include "tst_rtfhtml.moc"
