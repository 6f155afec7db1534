// The file exchange's pure texts: names from the peer, log time stamps.
#include "files/peername.h"
#include "files/transferlog.h"
#include "hostilenames.h"

#include <QFile>
#include <QTest>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

class TestFileTexts : public QObject {
    Q_OBJECT
private slots:
    void reducesPeerNameToBareFileName_data();
    void reducesPeerNameToBareFileName();
    void stampsLogLines_data();
    void stampsLogLines();
};

void TestFileTexts::reducesPeerNameToBareFileName_data() {
    addHostileNameRows();
}

void TestFileTexts::reducesPeerNameToBareFileName() {
    QFETCH(QString, sent);
    QFETCH(QString, proposed);
    const QString bare = peername::bareFileName(sent);
    QCOMPARE(bare, proposed);
    QVERIFY(QFile::encodeName(bare).size() <= 255);
}

void TestFileTexts::stampsLogLines_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("received");
    // Seconds show: the locale's long time, not its short one.
    QTest::newRow("ru_RU") << u"ru_RU"_s << u"05.03.2026 07:05:09 UTC SENT:     /a/b.txt"_s
                           << u"05.03.2026 07:05:09 UTC RECEIVED: /a/b.txt"_s;
    QTest::newRow("en_US") << u"en_US"_s << u"3/5/26 7:05:09 AM UTC SENT:     /a/b.txt"_s
                           << u"3/5/26 7:05:09 AM UTC RECEIVED: /a/b.txt"_s;
}

void TestFileTexts::stampsLogLines() {
    QFETCH(QString, locale);
    QFETCH(QString, sent);
    QFETCH(QString, received);
    const QDateTime when(QDate(2026, 3, 5), QTime(7, 5, 9), QTimeZone::utc());
    const QLocale l(locale);
    QCOMPARE(transferlog::sentLine(when, u"/a/b.txt"_s, l), sent);
    QCOMPARE(transferlog::receivedLine(when, u"/a/b.txt"_s, l), received);
}

QTEST_MAIN(TestFileTexts)
#include "tst_filetexts.moc"
