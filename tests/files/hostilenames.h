// Names a hostile or careless peer may send, each with the bare file name it comes down to.
#pragma once

#include <QString>
#include <QTest>

// Adds the columns "sent" and "proposed" and one row per name.
inline void addHostileNameRows() {
    using namespace Qt::Literals::StringLiterals;
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("proposed");

    const QString longStem(300, u'a');
    const QString longCyrillic(200, u'ж'); // two bytes each on disk
    QTest::newRow("plain") << u"report.doc"_s << u"report.doc"_s;
    QTest::newRow("Cyrillic") << u"Отчёт за март.txt"_s << u"Отчёт за март.txt"_s;
    QTest::newRow("blanks kept inside") << u" a b .txt"_s << u" a b .txt"_s;
    QTest::newRow("absolute path") << u"/etc/passwd"_s << u"passwd"_s;
    QTest::newRow("home file") << u"/home/user/.bashrc"_s << u".bashrc"_s;
    QTest::newRow("climbing up") << u"../../x.sh"_s << u"x.sh"_s;
    QTest::newRow("dot dot alone") << u".."_s << QString();
    QTest::newRow("dot alone") << u"."_s << QString();
    QTest::newRow("dot dot behind a folder") << u"a/.."_s << QString();
    QTest::newRow("trailing slash") << u"folder/"_s << QString();
    QTest::newRow("backslashes") << u"..\\..\\Windows\\win.ini"_s << u"win.ini"_s;
    QTest::newRow("mixed slashes") << u"a\\b/c\\d.txt"_s << u"d.txt"_s;
    QTest::newRow("drive and folder") << u"C:\\Users\\x\\doc.txt"_s << u"doc.txt"_s;
    QTest::newRow("drive, no folder") << u"D:doc.txt"_s << u"doc.txt"_s;
    QTest::newRow("drive alone") << u"C:"_s << QString();
    QTest::newRow("UNC path") << u"\\\\server\\share\\f.bin"_s << u"f.bin"_s;
    QTest::newRow("colon later is a letter of the name") << u"ab:c"_s << u"ab:c"_s;
    QTest::newRow("line break") << u"a\nb.txt"_s << u"ab.txt"_s;
    QTest::newRow("NUL inside") << u"evil\u0000.txt/x"_s << u"x"_s;
    QTest::newRow("control characters all over")
        << u"\u0001\u001Fn\u007F\u0085a\u009Fme"_s << u"name"_s;
    QTest::newRow("controls hiding a climb") << u".\u0001."_s << QString();
    QTest::newRow("line separators") << u"a\u2028b\u2029c"_s << u"abc"_s;
    QTest::newRow("HTML") << u"<b>bold</b><img src=x>"_s << u"b><img src=x>"_s;
    QTest::newRow("HTML without slashes") << u"<i>x<i>"_s << u"<i>x<i>"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("blanks alone") << u"   "_s << QString();
    QTest::newRow("very long, extension kept")
        << longStem + u".txt"_s << QString(251, u'a') + u".txt"_s;
    QTest::newRow("very long, no extension") << longStem << QString(255, u'a');
    QTest::newRow("very long Cyrillic")
        << longCyrillic + u".doc"_s << QString(125, u'ж') + u".doc"_s;
    QTest::newRow("very long extension is cut as name")
        << u"a."_s + longStem << u"a."_s + QString(253, u'a');
}
