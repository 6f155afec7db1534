// This copy's identity: made once with mode 0600 and read back the same, usable as a TLS
// identity, and every damaged or exposed file refused and left as it was.
#include "core/error.h"
#include "support/filehelpers.h"
#include "trust/identity.h"

#include <QDir>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(QFileDevice::Permissions)

namespace {

// Everything Qt logs while it lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; });
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList all;
        return all;
    }

private:
    QtMessageHandler previous_;
};

} // namespace

class TestIdentity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void madeOnceThenReadBack();
    void twoCopiesHaveTwoIdentities();
    void refusesUnusableFile_data();
    void refusesUnusableFile();

private:
    QTemporaryDir dir_;
    QByteArray first_;  // the file of one identity
    QByteArray second_; // and of another
};

void TestIdentity::initTestCase() {
    QVERIFY(dir_.isValid());
    Identity::loadOrCreate(dir_.filePath(u"first"_s));
    Identity::loadOrCreate(dir_.filePath(u"second"_s));
    first_ = readAll(dir_.filePath(u"first/Identity.pem"_s));
    second_ = readAll(dir_.filePath(u"second/Identity.pem"_s));
    QVERIFY(first_.startsWith("-----BEGIN PRIVATE KEY-----\n"));
    QVERIFY(second_.startsWith("-----BEGIN PRIVATE KEY-----\n"));
}

void TestIdentity::madeOnceThenReadBack() {
    const QString data = dir_.filePath(u"made/deeper"_s); // no such folder yet
    const QString path = data + u"/Identity.pem"_s;
    LogCapture log;
    const Identity made = Identity::loadOrCreate(data);
    QCOMPARE(modeOf(path), 0600);
    // Written in one piece: nothing else is left in the folder.
    QCOMPARE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{u"Identity.pem"_s});
    const QByteArray bytes = readAll(path);

    const Identity again = Identity::loadOrCreate(data);
    QCOMPARE(readAll(path), bytes);
    QCOMPARE(again.fingerprint(), made.fingerprint());
    QCOMPARE(again.certificate(), made.certificate());
    QCOMPARE(again.key().toPem(), made.key().toPem());

    QCOMPARE(made.key().algorithm(), QSsl::Ec);
    QCOMPARE(made.key().length(), 256);
    QCOMPARE(made.key().type(), QSsl::PrivateKey);
    QVERIFY(made.certificate().isSelfSigned());
    QCOMPARE(made.certificate().subjectInfo(QSslCertificate::CommonName),
             QStringList{u"Tolchat"_s});
    QCOMPARE(made.certificate().expiryDate().date().year(), 9999);
    QCOMPARE(made.fingerprint().bytes().size(), Fingerprint::Size);

    // Qt's TLS backend takes it as this end's identity.
    QSslSocket socket;
    socket.setLocalCertificate(made.certificate());
    socket.setPrivateKey(made.key());
    QCOMPARE(socket.privateKey(), made.key());

    // No word of the key, making it or reading it.
    const QByteArray body = bytes.split('\n').value(1);
    QVERIFY(!body.isEmpty());
    for (const QString& line : LogCapture::lines())
        QVERIFY2(!line.contains(QString::fromLatin1(body)), qPrintable(line));
}

void TestIdentity::twoCopiesHaveTwoIdentities() {
    QVERIFY(first_ != second_);
    const Identity a = Identity::loadOrCreate(dir_.filePath(u"first"_s));
    const Identity b = Identity::loadOrCreate(dir_.filePath(u"second"_s));
    QVERIFY(a.fingerprint() != b.fingerprint());
    QVERIFY(a.certificate().serialNumber() != b.certificate().serialNumber());
    QVERIFY(Identity::generate().fingerprint() != a.fingerprint());
}

void TestIdentity::refusesUnusableFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("kind"); // "file", "folder" or "link" to such a file
    QTest::addColumn<QString>("says");
    const qsizetype split = first_.indexOf("-----BEGIN CERTIFICATE-----");
    const QByteArray key = first_.first(split);
    const QByteArray certificate = first_.sliced(split);
    const QByteArray otherCertificate =
        second_.sliced(second_.indexOf("-----BEGIN CERTIFICATE-----"));
    const QString damaged = u"повреждён"_s;
    QTest::newRow("cut in half") << first_.first(first_.size() / 2) << 0600 << u"file"_s << damaged;
    QTest::newRow("empty") << QByteArray() << 0600 << u"file"_s << damaged;
    QTest::newRow("garbage") << QByteArray(300, '\x5a') << 0600 << u"file"_s << damaged;
    QTest::newRow("key alone") << key << 0600 << u"file"_s << damaged;
    QTest::newRow("certificate alone") << certificate << 0600 << u"file"_s << damaged;
    QTest::newRow("certificate the wrong way round")
        << certificate + key << 0600 << u"file"_s << damaged;
    QTest::newRow("another key's certificate")
        << key + otherCertificate << 0600 << u"file"_s << damaged;
    // Inside the key's first line of base64: another key, or none.
    QByteArray changed = first_;
    changed[40] = changed[40] == 'A' ? 'B' : 'A';
    QTest::newRow("one character changed") << changed << 0600 << u"file"_s << damaged;
    QTest::newRow("a comment in front") << "my key\n"_ba + first_ << 0600 << u"file"_s << damaged;
    QTest::newRow("CR LF line ends")
        << QByteArray(first_).replace("\n", "\r\n") << 0600 << u"file"_s << damaged;
    QTest::newRow("too long") << first_ + QByteArray(Identity::MaxFileBytes, '\n') << 0600
                              << u"file"_s << u"слишком велик"_s;
    QTest::newRow("the group may read it")
        << first_ << 0640 << u"file"_s << u"открыт не только владельцу (права 640"_s;
    QTest::newRow("everyone may read it")
        << first_ << 0644 << u"file"_s << u"открыт не только владельцу (права 644"_s;
    QTest::newRow("owner may run it") << first_ << 0700 << u"file"_s << u"права 700"_s;
    QTest::newRow("a folder in its place")
        << QByteArray() << 0700 << u"folder"_s << u"не обычный файл"_s;
    QTest::newRow("a link in its place") << first_ << 0600 << u"link"_s << u"ссылка"_s;
}

void TestIdentity::refusesUnusableFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, mode);
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir data;
    const QString path = data.filePath(u"Identity.pem"_s);
    const QString file = kind == u"link" ? data.filePath(u"elsewhere.pem"_s) : path;
    if (kind == u"folder") {
        QVERIFY(QDir().mkdir(path));
    } else {
        writeFile(file, bytes);
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
    }
    if (kind == u"link")
        QVERIFY(QFile::link(file, path));

    try {
        Identity::loadOrCreate(data.path());
        QFAIL("an unusable file was taken");
    } catch (const Error& e) {
        QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
    }
    // Left for the user to look at: never replaced by a new key.
    if (kind != u"folder") {
        QCOMPARE(readAll(file), bytes);
        QCOMPARE(modeOf(file), mode);
    }
    QCOMPARE(
        QDir(data.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
        kind == u"link" ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
