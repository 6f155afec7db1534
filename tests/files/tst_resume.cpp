// A cut send that goes on: the sender's check of what the receiver offers, and the receiver's
// spool of what it kept.
#include "control/streamdigest.h"
#include "files/resumeoffer.h"
#include "files/resumespool.h"
#include "files/threadedcheck.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class DigestCheck final : public StreamCheck {
public:
    void update(const char* data, qsizetype size) override { digest_.update(data, size); }
    QByteArray result() const override { return digest_.result(); }

private:
    StreamDigest digest_;
};

QByteArray digestOf(QByteArrayView bytes) {
    StreamDigest d;
    d.update(bytes);
    return d.result();
}

QByteArray pattern(qsizetype size, int seed = 0) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 131 + seed) ^ (i >> 9));
    return b;
}

// Data the size of three read pieces and a bit, so the check reads in pieces.
const QByteArray Data = pattern(3 * resumeoffer::ReadPiece + 1234);
const qint64 Held = 2 * resumeoffer::ReadPiece + 77;

QByteArray changedAt(qsizetype at) {
    QByteArray b = Data;
    b[at] = char(b[at] ^ 0x40);
    return b;
}

int mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// A spool file of `bytes`, open as a reception leaves it.
std::unique_ptr<QFile> partial(const QTemporaryDir& dir, const QByteArray& bytes) {
    static int n = 0;
    auto f = std::make_unique<QFile>(dir.filePath(u"strm-%1.part"_s.arg(++n)));
    if (!f->open(QIODevice::ReadWrite | QIODevice::NewOnly,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        f->write(bytes) != bytes.size() || !f->flush())
        return nullptr;
    return f;
}

} // namespace

class TestResume : public QObject {
    Q_OBJECT
private slots:
    void startsOnlyWhereTheOfferHolds_data();
    void startsOnlyWhereTheOfferHolds();
    void saysWhereItWentOn();
    void keepsWhatArrivedPrivately();
    void spoolFolderIsOursAlone();
    void aLaterRunTakesUpWhatIsADayOldAtMost();
    void nothingOlderThanADayIsOffered();
    void keepsFewStreamsOneEach();
    void threadedCheckComesToTheSameDigest();
    void checksReadBackFromTheFile_data();
    void checksReadBackFromTheFile();
};

void TestResume::startsOnlyWhereTheOfferHolds_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<qint64>("start");
    const qint64 n = Data.size();
    QTest::newRow("matching") << n << Held << digestOf(Data.first(Held)) << Held;
    QTest::newRow("all of it held") << n << n << digestOf(Data) << n;
    QTest::newRow("nothing held") << n << qint64(0) << digestOf({}) << qint64(0);
    QTest::newRow("wrong digest") << n << Held << digestOf(pattern(Held, 1)) << qint64(0);
    QTest::newRow("file changed since, in the part held")
        << n << Held << digestOf(changedAt(Held - 1).first(Held)) << qint64(0);
    QTest::newRow("digest of one byte more")
        << n << Held << digestOf(Data.first(Held + 1)) << qint64(0);
    QTest::newRow("offset past the end") << n << n + 1 << digestOf(Data) << qint64(0);
    QTest::newRow("different size") << n + 1 << Held << digestOf(Data.first(Held)) << qint64(0);
    QTest::newRow("smaller size") << n - 1 << Held << digestOf(Data.first(Held)) << qint64(0);
    QTest::newRow("negative offset") << n << qint64(-1) << digestOf({}) << qint64(0);
}

// Where the send starts, and, when it goes on, that the check fed with the part held and
// then the rest comes to the whole file's digest.
void TestResume::startsOnlyWhereTheOfferHolds() {
    QFETCH(qint64, size);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, digest);
    QFETCH(qint64, start);
    QBuffer file;
    file.setData(Data);
    QVERIFY(file.open(QIODevice::ReadOnly));
    DigestCheck check;
    QCOMPARE(resumeoffer::startFrom({size, offset, digest}, file, check), start);
    if (start > 0) {
        const QByteArray rest = Data.sliced(start);
        check.update(rest.constData(), rest.size());
        QCOMPARE(check.result(), digestOf(Data));
    }
}

void TestResume::saysWhereItWentOn() {
    QCOMPARE(resumeoffer::continuedText(61, 100), u"Продолжение с 61%"_s);
    QCOMPARE(resumeoffer::continuedText(999, 1000), u"Продолжение с 99%"_s);
    QCOMPARE(resumeoffer::continuedText(qint64(6) << 32, qint64(10) << 32), u"Продолжение с 60%"_s);
}

// Kept in the spool, owner only, offered with the digest of exactly what it holds, and taken
// back into the received folder at its end to go on.
void TestResume::keepsWhatArrivedPrivately() {
    QTemporaryDir base, received;
    const QString dir = ResumeSpool::privateFolder(base.filePath(u"spool"_s));
    QCOMPARE(dir, base.filePath(u"spool"_s));
    QCOMPARE(mode(dir), 0700);
    ResumeSpool spool;
    spool.open(dir);
    std::unique_ptr<QFile> file = partial(received, Data.first(Held));
    QVERIFY(file);
    spool.keep("plan.bin", Data.size(), *file);
    QCOMPARE(spool.count(), 1);
    QCOMPARE(spool.heldBytes(), Held);
    QVERIFY(QDir(received.path()).isEmpty());
    const QStringList kept = QDir(dir).entryList(QDir::Files);
    QCOMPARE(kept.size(), 2); // the bytes and the note
    for (const QString& name : kept)
        QCOMPARE(mode(dir + u'/' + name), 0600);

    DigestCheck other;
    QCOMPARE(spool.offer("plan.bin", Data.size() + 1, other), qint64(0));
    QCOMPARE(spool.offer("plan.bin2", Data.size(), other), qint64(0));
    DigestCheck check;
    QCOMPARE(spool.offer("plan.bin", Data.size(), check), Held);
    QCOMPARE(check.result(), digestOf(Data.first(Held)));

    const std::unique_ptr<QFile> taken = spool.take("plan.bin", Data.size(), received.path());
    QVERIFY(taken);
    QCOMPARE(QFileInfo(taken->fileName()).absolutePath(), QDir(received.path()).absolutePath());
    QCOMPARE(taken->pos(), Held);
    QVERIFY(taken->isWritable());
    QCOMPARE(spool.count(), 0);
    QVERIFY(QDir(dir).isEmpty());
    QVERIFY(!spool.take("plan.bin", Data.size(), received.path()));
}

// The spool is ours alone: what stands in its place and is not an owner-only folder of ours
// is neither used nor touched.
void TestResume::spoolFolderIsOursAlone() {
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkdir(u"open"_s));
    QVERIFY(QFile::setPermissions(base.filePath(u"open"_s), QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ReadOther |
                                                                QFile::ExeOther));
    QVERIFY(QFile::link(base.filePath(u"open"_s), base.filePath(u"link"_s)));
    QFile file(base.filePath(u"file"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (const QString& name : {u"open"_s, u"link"_s, u"file"_s})
        QCOMPARE(ResumeSpool::privateFolder(base.filePath(name)), QString());
    QCOMPARE(mode(base.filePath(u"open"_s)), 0705);
    QCOMPARE(ResumeSpool::privateFolder(QString()), QString());
    QCOMPARE(ResumeSpool::privateFolder(base.filePath(u"no/such/place"_s)), QString());
}

// A new run finds what the last one kept, but for what is a day old, or broken.
void TestResume::aLaterRunTakesUpWhatIsADayOldAtMost() {
    QTemporaryDir dir;
    {
        ResumeSpool first;
        first.open(dir.path());
        for (const QByteArray name : {"fresh", "old"}) {
            std::unique_ptr<QFile> f = partial(dir, Data.first(Held));
            QVERIFY(f);
            first.keep(name, Data.size(), *f);
        }
        QCOMPARE(first.count(), 2);
    }
    QDir d(dir.path());
    const QStringList notes = d.entryList({u"*.note"_s}, QDir::Files);
    for (const QString& note : notes) {
        QFile f(d.filePath(note));
        QVERIFY(f.open(QIODevice::ReadOnly));
        if (!f.readAll().endsWith("old"))
            continue;
        QFile part(d.filePath(note.chopped(5) + u".part"_s));
        QVERIFY(part.open(QIODevice::ReadWrite));
        QVERIFY(
            part.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ResumeSpool::MaxAgeSecs - 60),
                             QFileDevice::FileModificationTime));
    }
    // A note without its bytes, bytes without a note, a note that is not one.
    for (const QString& stray :
         {u"resume-1.note"_s, u"resume-2.part"_s, u"resume-3.note"_s, u"resume-3.part"_s}) {
        QFile f(d.filePath(stray));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ResumeSpool next;
    next.open(dir.path());
    QCOMPARE(next.count(), 1);
    DigestCheck check;
    QCOMPARE(next.offer("fresh", Data.size(), check), Held);
    QCOMPARE(check.result(), digestOf(Data.first(Held)));
    DigestCheck none;
    QCOMPARE(next.offer("old", Data.size(), none), qint64(0));
    QCOMPARE(d.entryList(QDir::Files).size(), 2); // "fresh" alone
}

void TestResume::nothingOlderThanADayIsOffered() {
    QTemporaryDir dir;
    ResumeSpool spool;
    spool.open(dir.path());
    std::unique_ptr<QFile> f = partial(dir, Data.first(Held));
    QVERIFY(f);
    spool.keep("a", Data.size(), *f);
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(ResumeSpool::MaxAgeSecs + 1);
    spool.now = [later] { return later; };
    DigestCheck check;
    QCOMPARE(spool.offer("a", Data.size(), check), qint64(0));
    QCOMPARE(spool.count(), 0);
    QVERIFY(QDir(dir.path()).isEmpty());
}

// One kept per stream, the newest; a few streams at most, the oldest going first; nothing
// of an empty file, or of more than the stream holds.
void TestResume::keepsFewStreamsOneEach() {
    QTemporaryDir dir;
    ResumeSpool spool;
    spool.open(dir.path());
    for (int i = 0; i <= ResumeSpool::MaxKept; ++i) {
        std::unique_ptr<QFile> f = partial(dir, Data.first(100 + i));
        QVERIFY(f);
        spool.keep(QByteArray::number(i), Data.size(), *f);
    }
    QCOMPARE(spool.count(), ResumeSpool::MaxKept);
    DigestCheck gone;
    QCOMPARE(spool.offer("0", Data.size(), gone), qint64(0));
    std::unique_ptr<QFile> again = partial(dir, Data.first(500));
    QVERIFY(again);
    spool.keep("1", Data.size(), *again);
    QCOMPARE(spool.count(), ResumeSpool::MaxKept);
    DigestCheck check;
    QCOMPARE(spool.offer("1", Data.size(), check), qint64(500));

    std::unique_ptr<QFile> empty = partial(dir, {});
    std::unique_ptr<QFile> tooLong = partial(dir, Data.first(11));
    QVERIFY(empty && tooLong);
    spool.keep("empty", Data.size(), *empty);
    spool.keep("too long", 10, *tooLong);
    QCOMPARE(spool.count(), ResumeSpool::MaxKept);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2 * ResumeSpool::MaxKept);
}

// The check the program runs on a worker: whatever the pieces, however many wait, and however
// often the result is asked on the way, it comes to the digest worked out in place.
void TestResume::threadedCheckComesToTheSameDigest() {
    ThreadedCheck check(std::make_unique<DigestCheck>());
    QCOMPARE(check.result(), digestOf({}));
    StreamDigest inPlace;
    qsizetype at = 0;
    for (qsizetype piece = 1; at < Data.size(); piece = piece * 3 + 1) {
        const QByteArray bytes = Data.sliced(at, qMin(piece, Data.size() - at));
        check.update(bytes);
        inPlace.update(bytes);
        at += bytes.size();
        if (piece % 2 == 0)
            QCOMPARE(check.result(), inPlace.result());
    }
    for (int i = 0; i < int(ThreadedCheck::MaxQueued) * 4; ++i) {
        check.update(Data.constData() + i, 1000);
        inPlace.update(Data.constData() + i, 1000);
    }
    QCOMPARE(check.result(), inPlace.result());
    QCOMPARE(check.result(), inPlace.result());
}

void TestResume::checksReadBackFromTheFile_data() {
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<qint64>("shortBy"); // the file holds this many bytes fewer than asked for
    QTest::newRow("in place") << false << qint64(0);
    QTest::newRow("on the worker") << true << qint64(0);
    QTest::newRow("in place, file short") << false << qint64(1);
    QTest::newRow("on the worker, file short") << true << qint64(1);
}

// Bytes the kernel moved are read back from their file, range by range, in among pieces in
// hand: the digest is of the stream in its order; a file holding fewer bytes than asked for
// leaves the check unreadable rather than giving a digest of something else.
void TestResume::checksReadBackFromTheFile() {
    QFETCH(bool, threaded);
    QFETCH(qint64, shortBy);
    QTemporaryDir dir;
    QFile file(dir.filePath(u"stored"_s));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write(Data.first(Data.size() - shortBy)), Data.size() - shortBy);
    QVERIFY(file.flush());
    std::unique_ptr<StreamCheck> check = std::make_unique<DigestCheck>();
    if (threaded)
        check = std::make_unique<ThreadedCheck>(std::move(check));
    {
        // The file's descriptor goes while the worker may still read: the check keeps its own.
        const auto fd = filelinkio::SharedFd::duplicate(file.handle());
        QVERIFY(fd);
        const qint64 pieces[] = {1, 4093, 300000, 17};
        qint64 at = 0;
        for (qsizetype i = 0; at < Data.size(); ++i) {
            const qint64 n = qMin(pieces[i % 4], Data.size() - at);
            if (i % 3 == 2)
                check->update(Data.sliced(at, n));
            else
                check->updateFrom(fd, at, n);
            at += n;
        }
    }
    file.close();
    const QByteArray result = check->result();
    QCOMPARE(check->unreadable(), shortBy > 0);
    if (shortBy == 0)
        QCOMPARE(result, digestOf(Data));
}

QTEST_GUILESS_MAIN(TestResume)
#include "tst_resume.moc"
