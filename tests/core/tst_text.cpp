// Windows-1251 text, the string-list line rules, the error box text and the atomic line file.
#include "core/error.h"
#include "core/text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// Pins down how text becomes Windows-1251 bytes and back, how it is cut into lines and joined, and
// what happens on disk when lines are read, replaced or appended. A test with a _data partner runs
// once per row and fetches the columns by name. The file tests work in temporary folders of their
// own, and several compare raw bytes or the folder's listing, so that a wrong line ending or a
// leftover file shows. Where a file cannot be read or written, an Error is expected.
class TestText : public QObject {
    Q_OBJECT
private slots:
    void encodeDecode_data();
    void encodeDecode();
    void everyByteSurvivesDecodeAndEncode();
    void decodeWindows1251OrUtf8_data();
    void decodeWindows1251OrUtf8();
    void splitLines_data();
    void splitLines();
    void joinLinesEndsEveryLine();
    void errorBoxText_data();
    void errorBoxText();
    void linesFileRoundTrip();
    void readOnlyFileIsNotReplaced();
    void missingFileCannotBeRead();
    void readLinesWithinLimit_data();
    void readLinesWithinLimit();
    void folderThatRefusesTheNewFile_data();
    void folderThatRefusesTheNewFile();
    void replacedFileKeepsItsMode();
    void linkStaysALink();
    void appendLines_data();
    void appendLines();
};

void TestText::encodeDecode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // False where encoding has to put '?' for a character. Decoding cannot bring that back, so
    // encodeDecode() then checks the encoding alone.
    QTest::addColumn<bool>("roundTrips");
    QTest::newRow("ascii") << u"Hello!"_s << QByteArray("Hello!") << true;
    QTest::newRow("cyrillic") << u"Привет"_s << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") << true;
    QTest::newRow("yo and Yo") << u"ёЁ"_s << QByteArray("\xB8\xA8") << true;
    QTest::newRow("ukrainian") << u"ЇїЄєІіҐґ"_s << QByteArray("\xAF\xBF\xAA\xBA\xB2\xB3\xA5\xB4")
                               << true;
    QTest::newRow("punctuation") << u"«№»—€"_s << QByteArray("\xAB\xB9\xBB\x97\x88") << true;
    QTest::newRow("line breaks kept") << u"a\r\nb"_s << QByteArray("a\r\nb") << true;
    QTest::newRow("nul kept") << QString(QChar(0)) << QByteArray(1, '\0') << true;
    // Neither the two ideographs nor ü has a byte in Windows-1251, so each gives one '?', while
    // the space is kept.
    QTest::newRow("not in the code page") << u"日本 ü"_s << QByteArray("?? ?") << false;
    // Windows-1251 leaves 0x98 unassigned, so it is carried as the private-use character U+F898,
    // which is 0xF800 + 0x98. The byte literal is split because \x98 would otherwise take the b
    // after it as a further hex digit.
    QTest::newRow("undefined byte 0x98") << u"a\uF898b"_s
                                         << QByteArray("a\x98"
                                                       "b")
                                         << true;
    QTest::newRow("replacement character") << u"\uFFFD"_s << QByteArray("?") << false;
    // One '?' per character, whatever number of UTF-16 units it takes.
    QTest::newRow("emoji") << u"😀"_s << QByteArray("?") << false;
    QTest::newRow("emoji between letters")
        << u"да😀нет"_s << QByteArray("\xE4\xE0?\xED\xE5\xF2") << false;
    QTest::newRow("two emoji") << u"😀😀"_s << QByteArray("??") << false;
    // A flag is two regional indicator characters of two UTF-16 units each: two marks, not one and
    // not four.
    QTest::newRow("flag: two characters") << u"🇷🇺"_s << QByteArray("??") << false;
    QTest::newRow("last plane") << QString::fromUcs4(U"\U0010FFFD") << QByteArray("?") << false;
    // A high surrogate without its partner counts as one character, and the letter after it must
    // not be swallowed.
    QTest::newRow("lone high surrogate")
        << QString(QChar(0xD83D)) + u"a"_s << QByteArray("?a") << false;
    QTest::newRow("high surrogate at the end")
        << u"a"_s + QChar(0xD83D) << QByteArray("a?") << false;
    QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << QByteArray("?") << false;
    // In this order the halves form no pair, so each gives a '?' of its own.
    QTest::newRow("low before high: two")
        << QString(QChar(0xDE00)) + QChar(0xD83D) << QByteArray("??") << false;
    // The units are D83D D83D DE00. The first stands alone and gives one '?', the other two pair
    // up and give the second.
    QTest::newRow("two highs then a low")
        << QString(QChar(0xD83D)) + u"😀"_s << QByteArray("??") << false;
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
    // Position i holds byte i, and each byte has to decode to one UTF-16 unit, so an index into
    // the decoded text is also the byte value. The look at 0x98 below relies on that.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString decoded = text::decode(all);
    QCOMPARE(text::encode(decoded), all);
    // Each byte its own character, so no two bytes read alike.
    QCOMPARE(QSet<QChar>(decoded.begin(), decoded.end()).size(), 256);
    // 0x98 reads as a character that does nothing: no control, mark, break or direction.
    QCOMPARE(decoded.at(0x98).category(), QChar::Other_PrivateUse);
}

// A single sequence that is not valid UTF-8 turns the reading of all the bytes to Windows-1251;
// the two are not mixed within one text.
void TestText::decodeWindows1251OrUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("Hello\r\n") << u"Hello\r\n"_s;
    QTest::newRow("1251 Russian") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") << u"Привет"_s;
    QTest::newRow("utf-8 Russian")
        << QByteArray("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82") << u"Привет"_s;
    // EF BB BF is the UTF-8 byte order mark. It is dropped from the text, but the line break at
    // the end stays.
    QTest::newRow("utf-8 with a mark")
        << QByteArray("\xEF\xBB\xBF\xD0\x94\xD0\xB0\r\n") << u"Да\r\n"_s;
    QTest::newRow("mark, then ascii") << QByteArray("\xEF\xBB\xBFok") << u"ok"_s;
    QTest::newRow("utf-8 emoji and accents") << QByteArray("\xF0\x9F\x98\x80 \xC3\xBC") << u"😀 ü"_s;
    // Bytes that happen to pair as UTF-8: an upper-case letter and a closing quote.
    QTest::newRow("1251 that is well-formed utf-8") << QByteArray("\xAB\xDF\xBB") << u"«Я»"_s;
    // "В…" pairs as UTF-8 too, but into a C1 control no editor writes.
    QTest::newRow("1251 pairing into a C1 control") << QByteArray("\xC2\x85") << u"В…"_s;
    // D0 9F is a good pair, but the last D0 lacks its second byte. Read as 1251 the bytes are Р, џ
    // and Р.
    QTest::newRow("broken utf-8 is 1251") << QByteArray("\xD0\x9F\xD0") << u"РџР"_s;
    // C0 AF would be a two-byte spelling of '/', which UTF-8 forbids, so the bytes read as А and
    // Ї.
    QTest::newRow("overlong form is 1251") << QByteArray("\xC0\xAF") << u"АЇ"_s;
    // ED A0 80 would spell the surrogate U+D800, which UTF-8 does not allow. In 1251 the bytes are
    // н, the no-break space and Ђ.
    QTest::newRow("encoded surrogate is 1251") << QByteArray("\xED\xA0\x80") << u"н\u00A0Ђ"_s;
    // D0 94 alone would be Д, but E0 opens a three-byte sequence that never comes. So D0 reads as
    // Р, 94 as the closing quote U+201D and E0 as а.
    QTest::newRow("mixed utf-8 and 1251 is 1251")
        << QByteArray("\xD0\x94\xE0") << u"Р"_s + QChar(0x201D) + u"а"_s;
}

void TestText::decodeWindows1251OrUtf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(text::decodeWindows1251OrUtf8(bytes), text);
}

void TestText::splitLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // A break ends a line rather than parting two: empty text has no lines, while a lone break
    // below has one empty line.
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("one line") << u"a"_s << QStringList{u"a"_s};
    QTest::newRow("break at the end adds nothing") << u"a\r\n"_s << QStringList{u"a"_s};
    QTest::newRow("crlf, cr, lf") << u"a\r\nb\rc\nd"_s
                                  << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    QTest::newRow("empty lines kept")
        << u"\r\n\r\nx"_s << QStringList{QString(), QString(), u"x"_s};
    // Only CR followed by LF is a single break. Here the CR comes second, so it ends an empty line
    // of its own.
    QTest::newRow("lf cr is two breaks") << u"a\n\rb"_s << QStringList{u"a"_s, QString(), u"b"_s};
    QTest::newRow("lone break") << u"\n"_s << QStringList{QString()};
}

void TestText::splitLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(text::splitLines(text), lines);
}

// The last line gets its CRLF too, and an empty line is a bare CRLF, so splitLines() would give
// the same list back. An empty list gives empty text, not a lone break.
void TestText::joinLinesEndsEveryLine() {
    QCOMPARE(text::joinLines({u"a"_s, QString(), u"b"_s}), u"a\r\n\r\nb\r\n"_s);
    QCOMPARE(text::joinLines({}), QString());
}

// A full stop is added when the last character sorts after '.' (U+002E), as а and 0 do. '!'
// (U+0021) and ')' (U+0029) sort before it and stay as they are, and so does empty text.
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
    // The leading :: is needed: inside this class the bare name would find the test method instead
    // of the function under test.
    QCOMPARE(::errorBoxText(message), shown);
}

void TestText::linesFileRoundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Words.txt"_s);
    text::writeLinesAtomically(path, {u"Привет!"_s, QString(), u"Yes!"_s});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The raw bytes are compared before readLines() is used, so an error that writing and reading
    // had in common could not hide.
    QCOMPARE(f.readAll(), QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2!\r\n\r\nYes!\r\n"));
    QCOMPARE(text::readLines(path), (QStringList{u"Привет!"_s, QString(), u"Yes!"_s}));
    text::writeLinesAtomically(path, {u"one"_s});
    QCOMPARE(text::readLines(path), QStringList{u"one"_s});
    // After two writes only the target may be there, with no temporary file left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"Words.txt"_s});
}

void TestText::readOnlyFileIsNotReplaced() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Words.txt"_s);
    text::writeLinesAtomically(path, {u"old"_s});
    // On Unix, renaming over a file needs write permission for the folder, not for the file. The
    // folder is still writable here, so the refusal has to come from writeLinesAtomically()
    // heeding the mode of the file.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser);
    QVERIFY_THROWS_EXCEPTION(Error, text::writeLinesAtomically(path, {u"new"_s}));
    QCOMPARE(text::readLines(path), QStringList{u"old"_s});
}

void TestText::missingFileCannotBeRead() {
    QTemporaryDir dir;
    // A missing file is an Error and not an empty list, so a caller can tell it from a file
    // without lines.
    QVERIFY_THROWS_EXCEPTION(Error, text::readLines(dir.filePath(u"none.txt"_s)));
    // A folder that does not exist cannot take a file either.
    QVERIFY_THROWS_EXCEPTION(Error,
                             text::writeLinesAtomically(dir.filePath(u"no/such/f.txt"_s), {}));
}

// The column whole is true when neither limit left anything of the file out. A line counts once
// its break, or the end of the file, has been seen within maxBytes; a piece of a line is not given
// back.
void TestText::readLinesWithinLimit_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("whole");
    const QByteArray abc("a\r\nb\r\nc\r\n"); // 9 bytes
    QTest::newRow("within both") << abc << qint64(9) << 3 << QStringList{u"a"_s, u"b"_s, u"c"_s}
                                 << true;
    // The last line is whole, ended by its CR; only the LF is left.
    QTest::newRow("one byte over")
        << abc << qint64(8) << 3 << QStringList{u"a"_s, u"b"_s, u"c"_s} << false;
    // The seven bytes are a, CRLF, b, CRLF and c. No break is seen after c, so it might go on and
    // is left out.
    QTest::newRow("cut inside a line")
        << abc << qint64(7) << 3 << QStringList{u"a"_s, u"b"_s} << false;
    // The fifth byte is the CR after b, which is enough to end that line.
    QTest::newRow("cut between CR and LF")
        << abc << qint64(5) << 3 << QStringList{u"a"_s, u"b"_s} << false;
    QTest::newRow("no break within the limit")
        << QByteArray("abcdef\n") << qint64(3) << 3 << QStringList() << false;
    // The file has four bytes and the limit is five, so bc is ended by the file and not by the
    // limit.
    QTest::newRow("last line without a break")
        << QByteArray("a\nbc") << qint64(5) << 3 << QStringList{u"a"_s, u"bc"_s} << true;
    QTest::newRow("too many lines")
        << abc << qint64(100) << 2 << QStringList{u"a"_s, u"b"_s} << false;
    // Empty lines use up the line limit like others: the third one is over it.
    QTest::newRow("too many empty lines")
        << QByteArray("\n\n\n") << qint64(100) << 2 << QStringList{QString(), QString()} << false;
    QTest::newRow("exactly the lines")
        << abc << qint64(100) << 3 << QStringList{u"a"_s, u"b"_s, u"c"_s} << true;
    // Limits of zero still count as kept when there is nothing to leave out.
    QTest::newRow("empty file") << QByteArray() << qint64(0) << 0 << QStringList() << true;
}

void TestText::readLinesWithinLimit() {
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, maxBytes);
    QFETCH(int, maxLines);
    QFETCH(QStringList, lines);
    QFETCH(bool, whole);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Words.txt"_s);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Written raw, as writeLinesAtomically() would end each line with CRLF and the rows need lone
    // LFs and missing last breaks.
    f.write(bytes);
    // QFile buffers what it writes, so the bytes must be flushed by closing before readLines()
    // opens the path.
    f.close();
    const text::LinesRead read = text::readLines(path, {maxBytes, maxLines});
    QCOMPARE(read.lines, lines);
    QCOMPARE(read.whole, whole);
}

void TestText::folderThatRefusesTheNewFile_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("written");
    // A folder without write permission for us: the old file is written in place.
    QTest::newRow("no permission") << EACCES << true;
    // Anything else is an error, and the old file stays as it was.
    QTest::newRow("read-only file system") << EROFS << false;
    QTest::newRow("no space") << ENOSPC << false;
}

void TestText::folderThatRefusesTheNewFile() {
    QFETCH(int, error);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Words.txt"_s);
    // Longer on disk than what is written: the file must come out cut to the new lines.
    text::writeLinesAtomically(path, {u"old"_s, u"lines that go"_s});
    QStringList asked;
    // Behaves like a POSIX open() that fails: -1 comes back and the reason is in errno. errno is
    // set last because append() may allocate memory and change it.
    const text::NewFileOpener refuse = [&](const QString& p) {
        asked.append(p);
        errno = error;
        return -1;
    };
    if (written) {
        text::writeLinesAtomically(path, {u"new"_s}, refuse);
        QCOMPARE(text::readLines(path), QStringList{u"new"_s});
    } else {
        QVERIFY_THROWS_EXCEPTION(Error, text::writeLinesAtomically(path, {u"new"_s}, refuse));
        QCOMPARE(text::readLines(path), (QStringList{u"old"_s, u"lines that go"_s}));
    }
    // The new file was asked for beside the old one.
    QCOMPARE(asked.size(), 1);
    // A rename is atomic only within one file system, so the new file belongs in the folder of the
    // one it replaces.
    QCOMPARE(QFileInfo(asked.first()).absolutePath(), QFileInfo(path).absolutePath());
    QVERIFY(asked.first() != path);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"Words.txt"_s});
}

void TestText::replacedFileKeepsItsMode() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Words.txt"_s);
    text::writeLinesAtomically(path, {u"old"_s});
    // A newly created file takes its mode from the creating call and the umask, so 0640 survives
    // the replacement only if it is carried over on purpose.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    text::writeLinesAtomically(path, {u"new"_s});
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    // The mask drops the file type, which st_mode also holds, and keeps the permission bits with
    // set-user-ID, set-group-ID and sticky.
    QCOMPARE(int(st.st_mode & 07777), 0640);
    QCOMPARE(text::readLines(path), QStringList{u"new"_s});
}

// A rename onto the link's own path would put a plain file in its place and leave the target with
// the old text. The write has to go through to the target and leave nothing extra in the target's
// folder.
void TestText::linkStaysALink() {
    QTemporaryDir dir;
    const QString target = dir.filePath(u"kept/Words.txt"_s);
    // The folder must exist before the first write, which does not create missing folders.
    QVERIFY(QDir(dir.path()).mkdir(u"kept"_s));
    text::writeLinesAtomically(target, {u"old"_s});
    const QString link = dir.filePath(u"Words.txt"_s);
    QVERIFY(QFile::link(target, link));
    text::writeLinesAtomically(link, {u"new"_s});
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(text::readLines(target), QStringList{u"new"_s});
    QCOMPARE(QDir(dir.filePath(u"kept"_s)).entryList(QDir::Files), QStringList{u"Words.txt"_s});
}

// Each row gives the file's bytes before and after the lines b and д are appended; д is the single
// byte E4.
void TestText::appendLines_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("ends with a break") << QByteArray("a\r\n") << QByteArray("a\r\nb\r\n\xE4\r\n");
    // The unfinished line is closed with a CRLF first, or b would run on from it as hab.
    QTest::newRow("ends inside a line")
        << QByteArray("a\r\nha") << QByteArray("a\r\nha\r\nb\r\n\xE4\r\n");
    // A lone CR already ends the line, so nothing is put in before b.
    QTest::newRow("ends with a lone CR") << QByteArray("a\r") << QByteArray("a\rb\r\n\xE4\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray("b\r\n\xE4\r\n");
    // What was in the file stays byte for byte, even a byte that Windows-1251 does not define.
    QTest::newRow("undefined byte kept")
        << QByteArray("\x98\r\n") << QByteArray("\x98\r\nb\r\n\xE4\r\n");
}

void TestText::appendLines() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"FileLog.txt"_s);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(before);
    // Closing flushes the bytes before appendLines() looks at how the file ends, and lets f be
    // opened again for reading below.
    f.close();
    text::appendLines(path, {u"b"_s, u"д"_s});
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), after);
}

QTEST_MAIN(TestText)
#include "tst_text.moc"
