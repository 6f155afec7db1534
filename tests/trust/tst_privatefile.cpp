// Owner-only files: written with mode 0600 whatever the umask, replaced whole or made only
// where nothing is, and read only when nobody else could have read or changed them.
#include "core/error.h"
#include "support/filehelpers.h"
#include "trust/privatefile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class TestPrivateFile : public QObject {
    Q_OBJECT
private slots:
    void writesOwnerOnlyWhateverTheUmask();
    void createsOnlyWhereNothingIs();
    void failedWriteLeavesNothing();
    void readsOnlyOwnFiles();
};

void TestPrivateFile::writesOwnerOnlyWhateverTheUmask() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"f"_s);
    const mode_t old = ::umask(0);
    privatefile::write(path, "first");
    ::umask(old);
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(privatefile::read(path, 100), std::optional("first"_ba));
    // A file that was open to others is replaced by one that is not.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    privatefile::write(path, "second");
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(readAll(path), "second"_ba);
    QCOMPARE(entries(dir.path()), QStringList{u"f"_s});
}

void TestPrivateFile::createsOnlyWhereNothingIs() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"f"_s);
    QVERIFY(privatefile::create(path, "made first"));
    QVERIFY(!privatefile::create(path, "made second"));
    QCOMPARE(readAll(path), "made first"_ba);
    QCOMPARE(entries(dir.path()), QStringList{u"f"_s});
}

void TestPrivateFile::failedWriteLeavesNothing() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"no such folder/f"_s);
    QVERIFY_THROWS_EXCEPTION(Error, privatefile::write(path, "x"));
    QVERIFY_THROWS_EXCEPTION(Error, privatefile::create(path, "x"));
    // A folder in the file's place: the rename fails and the new file goes again.
    QVERIFY(QDir(dir.path()).mkdir(u"taken"_s));
    QVERIFY(QDir(dir.path()).mkdir(u"taken/inside"_s));
    QVERIFY_THROWS_EXCEPTION(Error, privatefile::write(dir.filePath(u"taken"_s), "x"));
    QCOMPARE(entries(dir.path()), QStringList{u"taken"_s});
}

void TestPrivateFile::readsOnlyOwnFiles() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"f"_s);
    QCOMPARE(privatefile::read(path, 100), std::nullopt);
    privatefile::write(path, "0123456789");
    QCOMPARE(privatefile::read(path, 10), std::optional("0123456789"_ba));
    QVERIFY_THROWS_EXCEPTION(Error, privatefile::read(path, 9));
    if (::geteuid() != 0)
        QSKIP("only root gives a file away to another user");
    QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    try {
        privatefile::read(path, 100);
        QFAIL("another user's file was read");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(u"принадлежит другому пользователю"_s),
                 qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestPrivateFile)
#include "tst_privatefile.moc"
