// The file exchange's pure texts: names from the peer, the log's lines.
#include "files/peername.h"
#include "files/transferlog.h"
#include "hostilenames.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

// Checks plain functions for peer names and log lines, with no window and no network. Each slot
// ending in _data fills a table, and Qt Test runs the slot of the same name once per row.
class TestFileTexts : public QObject {
    Q_OBJECT
private slots:
    void reducesPeerNameToBareFileName_data();
    void reducesPeerNameToBareFileName();
    void stampsLogLines_data();
    void stampsLogLines();
    void logLineHoldsOnePath_data();
    void logLineHoldsOnePath();
};

void TestFileTexts::reducesPeerNameToBareFileName_data() {
    addHostileNameRows();
}

void TestFileTexts::reducesPeerNameToBareFileName() {
    QFETCH(QString, sent);
    QFETCH(QString, proposed);
    const QString bare = peername::bareFileName(sent);
    QCOMPARE(bare, proposed);
    // Measured as encoded for the disk: 125 Cyrillic letters and .doc are 129 characters but 254
    // bytes.
    QVERIFY(QFile::encodeName(bare).size() <= 255);
}

void TestFileTexts::stampsLogLines_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("stamp");
    // Seconds show: the locale's long time, not its short one; never a time zone.
    QTest::newRow("ru_RU") << u"ru_RU"_s << u"05.03.2026 07:05:09"_s;
    QTest::newRow("en_US") << u"en_US"_s << u"3/5/26 7:05:09 AM"_s;
    QTest::newRow("de_DE") << u"de_DE"_s << u"05.03.26 07:05:09"_s;
    // This locale's long time begins with the zone; dropping it must leave one blank between date
    // and time.
    QTest::newRow("zh_CN, the zone ahead of the time") << u"zh_CN"_s << u"2026/3/5 07:05:09"_s;
    // No locale of the system's own: as in Russia, the hour without a leading zero.
    QTest::newRow("C") << u"C"_s << u"05.03.2026 7:05:09"_s;
    // Both names have to come out as C does.
    QTest::newRow("C.UTF-8") << u"C.UTF-8"_s << u"05.03.2026 7:05:09"_s;
    QTest::newRow("POSIX") << u"POSIX"_s << u"05.03.2026 7:05:09"_s;
}

void TestFileTexts::stampsLogLines() {
    QFETCH(QString, locale);
    QFETCH(QString, stamp);
    // Day and month differ, and hour, minute and second have one digit each, so swapped fields or
    // a lost zero would show. The fixed zone keeps the machine's own out of the result.
    const QDateTime when(QDate(2026, 3, 5), QTime(7, 5, 9), QTimeZone::utc());
    const QLocale l(locale);
    QCOMPARE(transferlog::timeStamp(when, l), stamp);
    // Five blanks follow SENT: and one follows RECEIVED:, so the paths start in the same column.
    QCOMPARE(transferlog::sentLine(when, u"/a/b.txt"_s, l), stamp + u" SENT:     /a/b.txt"_s);
    QCOMPARE(transferlog::receivedLine(when, u"/a/b.txt"_s, l), stamp + u" RECEIVED: /a/b.txt"_s);
}

void TestFileTexts::logLineHoldsOnePath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << u"/home/u/a b.txt"_s << u"/home/u/a b.txt"_s;
    QTest::newRow("LF") << u"/tmp/one\ntwo.txt"_s << u"/tmp/one two.txt"_s;
    // CR and LF each become a blank of their own, so the pair leaves two.
    QTest::newRow("CR LF") << u"/tmp/one\r\ntwo.txt"_s << u"/tmp/one  two.txt"_s;
    QTest::newRow("CR") << u"/tmp/one\rtwo.txt"_s << u"/tmp/one two.txt"_s;
    QTest::newRow("at the end") << u"/tmp/x\n"_s << u"/tmp/x "_s;
}

// A path with a line break is written with blanks, so the log reads back one line per file.
void TestFileTexts::logLineHoldsOnePath() {
    // The expected text is given without its stamp, since the same path goes through the sent and
    // the received line.
    QFETCH(QString, path);
    QFETCH(QString, written);
    const QDateTime when(QDate(2026, 12, 25), QTime(7, 28, 58));
    const QLocale c = QLocale::c();
    const QString sent = transferlog::sentLine(when, path, c);
    const QString received = transferlog::receivedLine(when, path, c);
    QCOMPARE(sent, u"25.12.2026 7:28:58 SENT:     "_s + written);
    QCOMPARE(received, u"25.12.2026 7:28:58 RECEIVED: "_s + written);

    // The round trip through the disk is the real proof: a break left in either line would bring
    // back more than two entries.
    QTemporaryDir dir;
    const QString log = dir.filePath(u"FileLog.txt"_s);
    transferlog::save(log, {sent, received});
    QCOMPARE(transferlog::load(log), (QStringList{sent, received}));
}

QTEST_MAIN(TestFileTexts)
#include "tst_filetexts.moc"
