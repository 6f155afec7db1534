// Names a hostile or careless peer may send, each with the bare file name it comes down to.
#pragma once

#include <QString>
#include <QTest>

// Adds the columns "sent" and "proposed" and one row per name.
inline void addHostileNameRows() {
    using namespace Qt::Literals::StringLiterals;
    // The rows feed both the test of the bare-name function and the test of the whole save path,
    // so a row added here must hold for both. QFETCH there asks for these column names with this
    // type.
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("proposed");

    // 300 letters are more than the 255 bytes a file name may have, so the result shows where the
    // cut falls.
    const QString longStem(300, u'a');
    const QString longCyrillic(200, u'ж'); // two bytes each on disk
    QTest::newRow("plain") << u"report.doc"_s << u"report.doc"_s;
    QTest::newRow("Cyrillic") << u"Отчёт за март.txt"_s << u"Отчёт за март.txt"_s;
    QTest::newRow("blanks kept inside") << u" a b .txt"_s << u" a b .txt"_s;
    QTest::newRow("absolute path") << u"/etc/passwd"_s << u"passwd"_s;
    QTest::newRow("home file") << u"/home/user/.bashrc"_s << u".bashrc"_s;
    QTest::newRow("climbing up") << u"../../x.sh"_s << u"x.sh"_s;
    // An empty result means that no usable name is left. It is not replaced by an invented one,
    // and the save test then cancels the dialog.
    QTest::newRow("dot dot alone") << u".."_s << QString();
    QTest::newRow("dot alone") << u"."_s << QString();
    QTest::newRow("dot dot behind a folder") << u"a/.."_s << QString();
    QTest::newRow("trailing slash") << u"folder/"_s << QString();
    QTest::newRow("backslashes") << u"..\\..\\Windows\\win.ini"_s << u"win.ini"_s;
    // Both kinds of slash divide, and the last of either kind decides.
    QTest::newRow("mixed slashes") << u"a\\b/c\\d.txt"_s << u"d.txt"_s;
    QTest::newRow("drive and folder") << u"C:\\Users\\x\\doc.txt"_s << u"doc.txt"_s;
    // A single letter and a colon at the front are dropped even with no slash behind them; in ab:c
    // below the colon comes third and stays.
    QTest::newRow("drive, no folder") << u"D:doc.txt"_s << u"doc.txt"_s;
    QTest::newRow("drive alone") << u"C:"_s << QString();
    QTest::newRow("UNC path") << u"\\\\server\\share\\f.bin"_s << u"f.bin"_s;
    QTest::newRow("colon later is a letter of the name") << u"ab:c"_s << u"ab:c"_s;
    QTest::newRow("line break") << u"a\nb.txt"_s << u"ab.txt"_s;
    // The literal carries its own length, so the text behind the NUL belongs to the name. Cut at
    // the NUL, it would come out as "evil".
    QTest::newRow("NUL inside") << u"evil\u0000.txt/x"_s << u"x"_s;
    QTest::newRow("control characters all over")
        << u"\u0001\u001Fn\u007F\u0085a\u009Fme"_s << u"name"_s;
    // Without the control character this is a plain dot dot, so controls have to be dropped before
    // the dots are judged.
    QTest::newRow("controls hiding a climb") << u".\u0001."_s << QString();
    QTest::newRow("line separators") << u"a\u2028b\u2029c"_s << u"abc"_s;
    // The slash in the closing tag divides like any other, so only the text behind it stays.
    QTest::newRow("HTML") << u"<b>bold</b><img src=x>"_s << u"b><img src=x>"_s;
    QTest::newRow("HTML without slashes") << u"<i>x<i>"_s << u"<i>x<i>"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blanks alone") << u"   "_s << QString();
    // 251 letters and the four characters of .txt make exactly 255 bytes; the stem pays for the
    // cut.
    QTest::newRow("very long, extension kept")
        << longStem + u".txt"_s << QString(251, u'a') + u".txt"_s;
    QTest::newRow("very long, no extension") << longStem << QString(255, u'a');
    // The limit counts bytes: 125 letters of two bytes and .doc are 254, and one more letter would
    // make 256.
    QTest::newRow("very long Cyrillic")
        << longCyrillic + u".doc"_s << QString(125, u'ж') + u".doc"_s;
    // An extension of 300 letters cannot be kept whole, so the end of the name goes: "a." and 253
    // letters are 255.
    QTest::newRow("very long extension is cut as name")
        << u"a."_s + longStem << u"a."_s + QString(253, u'a');
}

// Paths a hostile or careless peer may send for a file under a folder, each with the path
// it may keep under the folder the user saves into (empty: it goes by its bare name).
// Adds the columns "sent" and "kept" and one row per path.
inline void addHostilePathRows() {
    using namespace Qt::Literals::StringLiterals;
    // A path is kept or refused as a whole: one part that climbs, is empty or is a lone dot
    // empties "kept". Slashes, control characters, device names and overlong parts are put right
    // instead.
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("kept");

    const QString longPart(300, u'x');
    // 32 parts, the file's own included, are the deepest path kept; 33 are one too many.
    QStringList deep(32, u"d"_s);
    QStringList tooDeep(33, u"d"_s);
    // Each part would pass alone, but 20 parts of 250 letters with 19 slashes come to 5019
    // characters.
    QStringList tooLong(20, QString(250, u'y'));
    QTest::newRow("folder and file") << u"folder/sub/file.txt"_s << u"folder/sub/file.txt"_s;
    QTest::newRow("Cyrillic") << u"Папка/Отчёт.doc"_s << u"Папка/Отчёт.doc"_s;
    QTest::newRow("backslashes divide too") << u"a\\b\\c.txt"_s << u"a/b/c.txt"_s;
    QTest::newRow("hidden folder") << u".hidden/x"_s << u".hidden/x"_s;
    QTest::newRow("three dots are a name") << u"a/.../b"_s << u"a/.../b"_s;
    QTest::newRow("tilde is a name") << u"~/x"_s << u"~/x"_s;
    QTest::newRow("dollar is a name") << u"$HOME/x"_s << u"$HOME/x"_s;
    // Trimming the blank would turn this name into a climb, so the part has to stay as it came.
    QTest::newRow("blank before dots is a name") << u"x/ .."_s << u"x/ .."_s;
    QTest::newRow("right-to-left mark kept") << u"\u202Ecod.exe"_s << u"\u202Ecod.exe"_s;
    QTest::newRow("up one") << u"../x"_s << QString();
    QTest::newRow("absolute") << u"/etc/x"_s << QString();
    QTest::newRow("climbs past the top") << u"a/../../x"_s << QString();
    QTest::newRow("up by backslash") << u"..\\x"_s << QString();
    QTest::newRow("absolute by backslash") << u"\\etc\\x"_s << QString();
    QTest::newRow("mixed climb") << u"a/..\\..\\x"_s << QString();
    QTest::newRow("drive and folder") << u"C:\\Windows\\x"_s << QString();
    QTest::newRow("drive with slash") << u"D:/x"_s << QString();
    QTest::newRow("drive, no folder") << u"C:x"_s << QString();
    QTest::newRow("UNC path") << u"\\\\server\\share\\x"_s << QString();
    QTest::newRow("network path") << u"//server/share/x"_s << QString();
    QTest::newRow("root alone") << u"/"_s << QString();
    QTest::newRow("dot part") << u"a/./b"_s << QString();
    QTest::newRow("dot first") << u"./a"_s << QString();
    QTest::newRow("dot dot last") << u"a/.."_s << QString();
    QTest::newRow("dot dot alone") << u".."_s << QString();
    QTest::newRow("dot alone") << u"."_s << QString();
    QTest::newRow("empty part") << u"a//b"_s << QString();
    QTest::newRow("ends in a slash") << u"a/b/"_s << QString();
    QTest::newRow("blank part") << u"a/ /b"_s << QString();
    QTest::newRow("blank first part") << u" /x"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    // Judged before the control character is dropped, this part would not look like a dot dot.
    QTest::newRow("control hides a climb") << u"a/\u0001../x"_s << QString();
    QTest::newRow("controls in a dot dot") << u".\u0001./x"_s << QString();
    // Without its first character the path starts with a slash and is absolute.
    QTest::newRow("control hides the root") << u"\u0085/x"_s << QString();
    QTest::newRow("NUL before a climb") << u"a\u0000/../../x"_s << QString();
    QTest::newRow("line break dropped") << u"a\n/b"_s << u"a/b"_s;
    QTest::newRow("NUL dropped") << u"a/b\u0000c"_s << u"a/bc"_s;
    QTest::newRow("line separator dropped") << u"a/\u2028b"_s << u"a/b"_s;
    // Names that Windows reserves for devices get an underscore in front, whatever their case or
    // extension, and as a folder too.
    QTest::newRow("device file") << u"a/CON"_s << u"a/_CON"_s;
    QTest::newRow("device with extension") << u"nul.txt"_s << u"_nul.txt"_s;
    QTest::newRow("printer port") << u"dir/lpt1.log"_s << u"dir/_lpt1.log"_s;
    QTest::newRow("serial port") << u"COM9"_s << u"_COM9"_s;
    QTest::newRow("no such port") << u"COM10"_s << u"COM10"_s;
    QTest::newRow("device as folder") << u"aux/x"_s << u"_aux/x"_s;
    QTest::newRow("console input") << u"conin$/x"_s << u"_conin$/x"_s;
    // The limit holds for each part by itself: 251 and 4 make 255, and the folder "a" does not
    // count towards it.
    QTest::newRow("long part shortened")
        << u"a/"_s + longPart + u".txt"_s << u"a/"_s + QString(251, u'x') + u".txt"_s;
    QTest::newRow("deepest allowed") << deep.join(u'/') << deep.join(u'/');
    QTest::newRow("too deep") << tooDeep.join(u'/') << QString();
    QTest::newRow("too long in all") << tooLong.join(u'/') << QString();
}
