// Where the program finds its guide: beside a binary in a build folder, or installed.
#include "app/programfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestProgramFiles : public QObject {
    Q_OBJECT
private slots:
    void readme_data();
    void readme();
};

void TestProgramFiles::readme_data() {
    // Paths under a prefix folder: the binary lies in bin/.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("found");
    const QString beside = u"bin/Readme.rtf"_s;
    const QString installed = u"share/tolchat/Readme.rtf"_s;
    QTest::newRow("installed") << QStringList{installed} << installed;
    QTest::newRow("build folder") << QStringList{beside} << beside;
    QTest::newRow("build folder over an installed one") << QStringList{installed, beside} << beside;
    QTest::newRow("none: the installed place") << QStringList() << installed;
    // A folder of that name is no guide.
    QTest::newRow("folder beside") << QStringList{beside + u"/x"_s} << installed;
}

void TestProgramFiles::readme() {
    QFETCH(QStringList, files);
    QFETCH(QString, found);
    QTemporaryDir prefix;
    const QDir root(prefix.path());
    QVERIFY(root.mkpath(u"bin"_s));
    for (const QString& file : files) {
        QVERIFY(root.mkpath(QFileInfo(root.filePath(file)).path()));
        QFile f(root.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(programfiles::readme(root.filePath(u"bin"_s)), root.filePath(found));
}

QTEST_GUILESS_MAIN(TestProgramFiles)
#include "tst_programfiles.moc"
