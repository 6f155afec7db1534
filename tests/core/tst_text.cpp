// Windows-1251 text, the string-list line rules, the error box text and the atomic line file.
#include "core/error.h"
#include "core/text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class TestText : public QObject {
    Q_OBJECT
private slots:
    void encodeDecode_data();
    void encodeDecode();
    void everyByteSurvivesDecodeAndEncode();
    void splitLines_data();
    void splitLines();
    void joinLinesEndsEveryLine();
    void errorBoxText_data();
    void errorBoxText();
    void linesFileRoundTrip();
    void readOnlyFileIsNotReplaced();
    void missingFileCannotBeRead();
};

void TestText::encodeDecode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("roundTrips");
    QTest::newRow("ascii") << u"Hello!"_s << QByteArray("Hello!") << true;
    QTest::newRow("cyrillic") << u"Привет"_s << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") << true;
    QTest::newRow("yo and Yo") << u"ёЁ"_s << QByteArray("\xB8\xA8") << true;
    QTest::newRow("ukrainian") << u"ЇїЄєІіҐґ"_s << QByteArray("\xAF\xBF\xAA\xBA\xB2\xB3\xA5\xB4")
                               << true;
    QTest::newRow("punctuation") << u"«№»—€"_s << QByteArray("\xAB\xB9\xBB\x97\x88") << true;
    QTest::newRow("line breaks kept") << u"a\r\nb"_s << QByteArray("a\r\nb") << true;
    QTest::newRow("nul kept") << QString(QChar(0)) << QByteArray(1, '\0') << true;
    QTest::newRow("not in the code page") << u"日本 ü"_s << QByteArray("?? ?") << false;
    QTest::newRow("surrogate pair") << u"😀"_s << QByteArray("??") << false;
}

void TestText::encodeDecode() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, roundTrips);
    QCOMPARE(text::encode(text), bytes);
    if (roundTrips)
        QCOMPARE(text::decode(bytes), text);
}

void TestText::everyByteSurvivesDecodeAndEncode() {
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    QByteArray back = text::encode(text::decode(all));
    back[0x98] = all[0x98]; // the one byte without a character
    QCOMPARE(back, all);
}

void TestText::splitLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("one line") << u"a"_s << QStringList{u"a"_s};
    QTest::newRow("break at the end adds nothing") << u"a\r\n"_s << QStringList{u"a"_s};
    QTest::newRow("crlf, cr, lf") << u"a\r\nb\rc\nd"_s
                                  << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    QTest::newRow("empty lines kept")
        << u"\r\n\r\nx"_s << QStringList{QString(), QString(), u"x"_s};
    QTest::newRow("lf cr is two breaks") << u"a\n\rb"_s << QStringList{u"a"_s, QString(), u"b"_s};
    QTest::newRow("lone break") << u"\n"_s << QStringList{QString()};
}

void TestText::splitLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(text::splitLines(text), lines);
}

void TestText::joinLinesEndsEveryLine() {
    QCOMPARE(text::joinLines({u"a"_s, QString(), u"b"_s}), u"a\r\n\r\nb\r\n"_s);
    QCOMPARE(text::joinLines({}), QString());
}

void TestText::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << u"Ошибка"_s << u"Ошибка."_s;
    QTest::newRow("digit sorts after the stop") << u"порт 1030"_s << u"порт 1030."_s;
    QTest::newRow("stop") << u"Готово."_s << u"Готово."_s;
    QTest::newRow("exclamation sorts before") << u"Стоп!"_s << u"Стоп!"_s;
    QTest::newRow("closing bracket sorts before") << u"(порт)"_s << u"(порт)"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestText::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(::errorBoxText(message), shown);
}

void TestText::linesFileRoundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Words.txt"_s);
    text::writeLinesAtomically(path, {u"Привет!"_s, QString(), u"Yes!"_s});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2!\r\n\r\nYes!\r\n"));
    QCOMPARE(text::readLines(path), (QStringList{u"Привет!"_s, QString(), u"Yes!"_s}));
    text::writeLinesAtomically(path, {u"one"_s});
    QCOMPARE(text::readLines(path), QStringList{u"one"_s});
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"Words.txt"_s});
}

void TestText::readOnlyFileIsNotReplaced() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Words.txt"_s);
    text::writeLinesAtomically(path, {u"old"_s});
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser);
    QVERIFY_THROWS_EXCEPTION(Error, text::writeLinesAtomically(path, {u"new"_s}));
    QCOMPARE(text::readLines(path), QStringList{u"old"_s});
}

void TestText::missingFileCannotBeRead() {
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(Error, text::readLines(dir.filePath(u"none.txt"_s)));
    // A folder that does not exist cannot take a file either.
    QVERIFY_THROWS_EXCEPTION(Error,
                             text::writeLinesAtomically(dir.filePath(u"no/such/f.txt"_s), {}));
}

QTEST_MAIN(TestText)
#include "tst_text.moc"
