// Saving a received file: whole or not at all, with the event loop turning meanwhile.
#include "core/error.h"
#include "files/savecopy.h"
#include "support/filehelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString saveError(const QString& from, const QString& to, const savecopy::FileCalls& calls = {}) {
    try {
        savecopy::copyReplacing(from, to, calls);
        return {};
    } catch (const Error& e) {
        return e.message();
    }
}

// What a user without write rights meets, whoever runs the test.
int refuseCreate(const char* path, int flags, mode_t mode) {
    // Only an open that may create a file is refused. Opening an existing file, such as the
    // received one for reading, goes on to the real call.
    if (flags & O_CREAT) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags, mode);
}

// errno has to be set along with the -1: failureLeavesTargetAsItWas expects the message to end in
// the system's text for EACCES.
int refuseLink(int, const char*) {
    errno = EACCES;
    return -1;
}

// Another file system, or one without hard links.
int crossDevice(int, const char*) {
    errno = EXDEV;
    return -1;
}

int refuseWrite(const char* path, int mode) {
    // A bit test, so a question about writing is refused even when combined with others, while a
    // plain existence or read check gets the real answer.
    if (mode & W_OK) {
        errno = EACCES;
        return -1;
    }
    return ::access(path, mode);
}

} // namespace

class TestSaveCopy : public QObject {
    Q_OBJECT
private slots:
    void savesWholeFile_data();
    void savesWholeFile();
    void failureLeavesTargetAsItWas_data();
    void failureLeavesTargetAsItWas();
    void eventLoopTurnsDuringTheCopy();
    void sameFileSystemCopiesNoByte_data();
    void sameFileSystemCopiesNoByte();
};

void TestSaveCopy::savesWholeFile_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("before"); // what stands at the target: none, file, link
    QTest::addColumn<int>("mode");       // expected permissions of the saved file
    // umask can be read only by setting it, so it is set to 0 and put back at once. A mask of 022
    // makes the expected mode of a new file 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QTest::newRow("new file") << u"out.bin"_s << u"none"_s << int(0666 & ~mask);
    QTest::newRow("over a longer file, its permissions kept") << u"out.bin"_s << u"file"_s << 0640;
    QTest::newRow("through a link, the link kept") << u"link"_s << u"link"_s << 0640;
    QTest::newRow("odd name") << u" -я \"'$.bin"_s << u"none"_s << int(0666 & ~mask);
}

void TestSaveCopy::savesWholeFile() {
    QFETCH(QString, target);
    QFETCH(QString, before);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString from = dir.filePath(u"strm.tmp"_s);
    QByteArray data;
    // The i / 256 term shifts each run of 256 bytes by one against the run before, so neighbouring
    // runs differ. The 17 extra bytes leave a short piece at the end.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        data.append(char(i * 7 + i / 256));
    writeFile(from, data);
    const QString real = dir.filePath(u"out.bin"_s);
    if (before != u"none"_s) {
        // Longer than the 3 MiB being saved, so an old tail left behind would show in the
        // comparison.
        writeFile(real, QByteArray(5 * 1024 * 1024, 'x'));
        QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup);
    }
    if (before == u"link"_s)
        QVERIFY(QFile::link(real, dir.filePath(target)));

    QCOMPARE(saveError(from, dir.filePath(target)), QString());
    QCOMPARE(readAll(dir.filePath(target)), data);
    QCOMPARE(modeOf(dir.filePath(target)), mode);
    if (before == u"link"_s) {
        QVERIFY(QFileInfo(dir.filePath(target)).isSymLink());
        QCOMPARE(readAll(real), data);
    }
    QCOMPARE(readAll(from), data); // the received file stays
    // The listing takes in hidden files too, so a temporary file left beside the target fails the
    // test.
    QStringList expected{u"strm.tmp"_s, target};
    if (before == u"link"_s)
        expected.append(u"out.bin"_s);
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             expected);
}

void TestSaveCopy::failureLeavesTargetAsItWas_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("received file gone") << u"no source"_s;
    QTest::newRow("folder missing") << u"no folder"_s;
    QTest::newRow("target is a folder") << u"folder"_s;
    QTest::newRow("folder read-only") << u"read-only folder"_s;
    QTest::newRow("target read-only") << u"read-only target"_s;
}

void TestSaveCopy::failureLeavesTargetAsItWas() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    QDir d(dir.path());
    const QString from = dir.filePath(u"strm.tmp"_s);
    if (how != u"no source"_s)
        writeFile(from, "new contents"_ba);
    QVERIFY(d.mkdir(u"in"_s));
    // This file stands in every row, even where the target is moved elsewhere below, and must come
    // through unchanged.
    QString to = dir.filePath(u"in/old.txt"_s);
    writeFile(to, "old contents"_ba);
    if (how == u"no folder"_s)
        to = dir.filePath(u"missing/old.txt"_s);
    if (how == u"folder"_s)
        to = dir.filePath(u"in"_s);
    savecopy::FileCalls calls;
    // Both ways to make a new name are refused. With creation alone refused, the save could still
    // succeed by linking, as sameFileSystemCopiesNoByte shows.
    if (how == u"read-only folder"_s) {
        calls.open = refuseCreate;
        calls.link = refuseLink;
    }
    if (how == u"read-only target"_s)
        calls.access = refuseWrite;

    const QString error = saveError(from, to, calls);
    // The ending is checked only for the read-only rows; for the others the expected ending is
    // empty, which any message has.
    QVERIFY2(error.endsWith(how.startsWith(u"read-only"_s)
                                ? QString::fromLocal8Bit(std::strerror(EACCES))
                                : QString()),
             qPrintable(error));
    // This also proves that the save failed, since a successful one gives an empty string.
    QVERIFY(error.startsWith(u"Не удалось сохранить файл \""_s + to + u"\": "_s));
    QCOMPARE(readAll(dir.filePath(u"in/old.txt"_s)), "old contents"_ba);
    QCOMPARE(QDir(dir.filePath(u"in"_s)).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"old.txt"_s});
}

// Whatever was waiting when the save began is handled inside it, not after it.
void TestSaveCopy::eventLoopTurnsDuringTheCopy() {
    QTemporaryDir dir;
    const QString from = dir.filePath(u"strm.tmp"_s);
    writeFile(from, QByteArray(1024 * 1024, 'z'));
    bool ranInside = false, saving = true;
    // The timer can fire only when events are processed, and it records whether the save was still
    // running then. Nothing else here turns the loop before the check.
    QTimer::singleShot(0, this, [&] { ranInside = saving; });
    QCOMPARE(saveError(from, dir.filePath(u"saved"_s)), QString());
    saving = false;
    QVERIFY(ranInside);
    QCOMPARE(readAll(dir.filePath(u"saved"_s)).size(), 1024 * 1024);
}

void TestSaveCopy::sameFileSystemCopiesNoByte_data() {
    QTest::addColumn<bool>("linkable");
    QTest::addColumn<bool>("replacing");
    QTest::newRow("same file system") << true << false;
    QTest::newRow("same file system, over a file") << true << true;
    QTest::newRow("another file system") << false << false;
    QTest::newRow("another file system, over a file") << false << true;
}

// Where the received file can take a second name, the saved file is the received one (one
// inode), and a copy that would fail is never tried; elsewhere the bytes are copied.
void TestSaveCopy::sameFileSystemCopiesNoByte() {
    QFETCH(bool, linkable);
    QFETCH(bool, replacing);
    QTemporaryDir dir;
    const QString from = dir.filePath(u"strm.tmp"_s);
    const QByteArray data = QByteArray(2 * 1024 * 1024 + 3, 'r');
    writeFile(from, data);
    const QString to = dir.filePath(u"saved.bin"_s);
    if (replacing) {
        writeFile(to, "older"_ba);
        QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    savecopy::FileCalls calls;
    // With creation refused, success is possible only through the link; the other branch makes the
    // link fail with EXDEV and leaves creation real.
    if (linkable)
        calls.open = refuseCreate; // a copy would fail
    else
        calls.link = crossDevice;
    QCOMPARE(saveError(from, to, calls), QString());
    struct stat received {
    }, saved{};
    QCOMPARE(::stat(QFile::encodeName(from).constData(), &received), 0);
    QCOMPARE(::stat(QFile::encodeName(to).constData(), &saved), 0);
    // Both names are in one folder, so comparing inode numbers is enough without the device.
    QCOMPARE(saved.st_ino == received.st_ino, linkable);
    QCOMPARE(readAll(to), data);
    QCOMPARE(readAll(from), data); // the received file stays
    // The mode of the replaced file carries over in both rows. When linked, the received file
    // shows it too, as the two names share one inode.
    if (replacing)
        QCOMPARE(modeOf(to), 0600);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             (QStringList{u"saved.bin"_s, u"strm.tmp"_s}));
}

// The zero timer above needs the application object this main creates.
QTEST_MAIN(TestSaveCopy)
#include "tst_savecopy.moc"
