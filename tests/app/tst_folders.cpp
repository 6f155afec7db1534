// Several files and folders between two real copies: dropped at once, sent one after another,
// kept until saved, and saved as the same tree; and a sending copy that names its files as a
// hostile peer would, through the folder capability, gets nothing written outside the folder.
#include "control/hello.h"
#include "twocopies.h"

#include "control/capabilitychannel.h"
#include "files/Unit1.h"
#include "files/streamheader.h"
#include "support/filehelpers.h"

#include <QBuffer>
#include <QDirIterator>
#include <QMimeData>
#include <QProcess>
#include <QTreeWidget>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

bool agreed(const TwoCopies& t) {
    return QTest::qWaitFor(
        [&] { return t.a.form().channel->isAgreed() && t.b.form().channel->isAgreed(); }, 5000);
}

QStringList tree(const QString& dir) {
    QStringList all;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        all.append(QDir(dir).relativeFilePath(it.next()));
    all.sort();
    return all;
}

bool sameBytes(const QString& a, const QString& b) {
    QProcess cmp;
    cmp.start(u"cmp"_s, {u"-s"_s, a, b});
    return cmp.waitForFinished(10000) && cmp.exitStatus() == QProcess::NormalExit &&
           cmp.exitCode() == 0;
}

QByteArray pattern(int size, int seed) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + seed) ^ (i >> 7));
    return b;
}

} // namespace

class TestFolders : public QObject {
    Q_OBJECT
private slots:
    void droppedTreeArrivesAndIsSavedAsItWas();
    void hostileNamesThroughTheFolderCapability();
    void batchSharesOneConnection_data();
    void batchSharesOneConnection();
    void streamsOnOneConnectionAreBounded_data();
    void streamsOnOneConnectionAreBounded();
};

void TestFolders::droppedTreeArrivesAndIsSavedAsItWas() {
    TwoCopies t;
    QVERIFY(t.connect());
    QVERIFY(agreed(t));
    QVERIFY(t.a.form().channel->has(hello::Folders));
    QTemporaryDir src, out;
    const QDir s(src.path());
    QVERIFY(s.mkpath(u"Папка/внутри"_s));
    const QStringList files{u"one.txt"_s, u"two.bin"_s, u"три.doc"_s, u"Папка/a.txt"_s,
                            u"Папка/внутри/b.bin"_s};
    for (int i = 0; i < files.size(); ++i)
        writeFile(s.filePath(files.at(i)), pattern(1000 + 70000 * i, i));
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(s.filePath(u"one.txt"_s)),
                  QUrl::fromLocalFile(s.filePath(u"two.bin"_s)),
                  QUrl::fromLocalFile(s.filePath(u"три.doc"_s)),
                  QUrl::fromLocalFile(s.filePath(u"Папка"_s))});
    FileTransfer& sender = t.b.files().transfer;
    QVERIFY(sender.takesDrop(&drop));
    sender.drop(&drop);
    QCOMPARE(sender.sendQueue().size(), 5);
    t.b.files().ui.BSend->click();
    QCOMPARE(t.b.files().ui.LTotal->text(), u"Отправлено файлов: 5 из 5."_s);
    // No warning: the peer keeps folders.
    QVERIFY(t.b.dialogs.shown(ScriptedDialogs::Kind::Box).isEmpty());

    FileTransfer& receiver = t.a.files().transfer;
    QTRY_COMPARE(receiver.keptFiles().size(), 5);
    QCOMPARE(t.a.files().ui.Received->topLevelItem(4)->text(0), u"Папка/внутри/b.bin"_s);
    t.a.dialogs.queueInput(out.path());
    t.a.files().ui.BSaveAll->click();
    QVERIFY2(t.a.dialogs.errors().isEmpty(), qPrintable(t.a.dialogs.errors().join(u'\n')));
    QStringList expected = files;
    expected.sort();
    QCOMPARE(tree(out.path()), expected);
    for (const QString& f : files)
        QVERIFY2(sameBytes(s.filePath(f), out.filePath(f)), qPrintable(f));
    QCOMPARE(receiver.FileLog.size(), 5);
    QCOMPARE(sender.FileLog.size(), 5);
}

// The sending copy is driven to name its streams as a hostile peer would; the receiving copy
// keeps every one, and saving them all writes each below the chosen folder, nothing beside.
void TestFolders::hostileNamesThroughTheFolderCapability() {
    TwoCopies t;
    QVERIFY(t.connect());
    QVERIFY(agreed(t));
    QVERIFY(t.a.form().channel->has(hello::Folders));
    QVERIFY(!QFile::exists(u"/etc/x"_s));
    const bool tmpXBefore = QFileInfo::exists(u"/tmp/x"_s);
    const QString longPart(300, u'x');
    // The climbs, roots, drives, controls and device names a peer may try, and a few names
    // that are fine; the chosen folder lies three deep, so a climb of one to three shows.
    const QStringList names{u"../x"_s,
                            u"/etc/x"_s,
                            u"a/../../x"_s,
                            u"..\\x"_s,
                            u"\\etc\\x"_s,
                            u"a/..\\..\\x"_s,
                            u"C:\\Windows\\x"_s,
                            u"D:/x"_s,
                            u"C:x"_s,
                            u"\\\\server\\share\\x"_s,
                            u"//server/share/x"_s,
                            u"/"_s,
                            u"a/./b"_s,
                            u"./a"_s,
                            u"a/.."_s,
                            u".."_s,
                            u"."_s,
                            u"a//b"_s,
                            u"a/b/"_s,
                            u"a/ /b"_s,
                            u" /x"_s,
                            QString(),
                            u"a/\u0001../x"_s,
                            u".\u0001./x"_s,
                            u"\u0085/x"_s,
                            u"a\u0000/../../x"_s,
                            u"a\n/b"_s,
                            u"a/b\u0000c"_s,
                            u"a/CON"_s,
                            u"nul.txt"_s,
                            u"dir/lpt1.log"_s,
                            u"COM9"_s,
                            u"aux/x"_s,
                            u"a/"_s + longPart + u".txt"_s,
                            QStringList(33, u"d"_s).join(u'/'),
                            QStringList(20, QString(250, u'y')).join(u'/'),
                            u"../../../../../../../../tmp/x"_s,
                            u"a/b/../../../x"_s,
                            u"~/../x"_s,
                            u"x/.."_s,
                            u"x/../"_s,
                            u"...//x"_s,
                            u"folder/sub/ok.txt"_s,
                            u"/tmp/x"_s,
                            u"..."_s};
    QTemporaryDir top;
    const QString chosen = top.filePath(u"a/b/chosen"_s);
    QVERIFY(QDir().mkpath(chosen));
    StreamClient& client = t.b.files().transfer.FClient;
    for (const QString& name : std::as_const(names)) {
        client.FromName = name;
        QByteArray data = name.toUtf8() + "!";
        QBuffer stream(&data);
        QVERIFY(stream.open(QIODevice::ReadOnly));
        QVERIFY2(client.PostStream(stream).startsWith(u"OK"_s), qPrintable(name));
    }
    FileTransfer& receiver = t.a.files().transfer;
    QTRY_COMPARE(receiver.keptFiles().size(), names.size());
    t.a.dialogs.queueInput(chosen);
    t.a.dialogs.queueInput(u"1"_s); // a name taken twice: both kept
    t.a.files().ui.BSaveAll->click();
    QVERIFY2(t.a.dialogs.errors().isEmpty(), qPrintable(t.a.dialogs.errors().join(u'\n')));
    const QStringList written = tree(top.path());
    QCOMPARE(written.size(), names.size());
    for (const QString& w : written)
        QVERIFY2(w.startsWith(u"a/b/chosen/"_s), qPrintable(w));
    QVERIFY(receiver.keptFiles().isEmpty());
    QVERIFY(QFile::exists(QDir(chosen).filePath(u"folder/sub/ok.txt"_s)));
    QVERIFY(!QFile::exists(u"/etc/x"_s));
    QCOMPARE(QFileInfo::exists(u"/tmp/x"_s), tmpXBefore);
}

void TestFolders::batchSharesOneConnection_data() {
    QTest::addColumn<bool>("senderHasIt");
    QTest::addColumn<bool>("receiverHasIt");
    QTest::addColumn<int>("connections");
    QTest::newRow("both have batch") << true << true << 1;
    QTest::newRow("the receiver has none") << true << false << 3;
    QTest::newRow("the sender has none") << false << true << 3;
}

// Three files of one batch: between two copies that both have "batch" they go one after
// another on one connection; when either copy lacks it, each goes on a connection of its own.
// Either way each arrives whole, under its own name, and the next batch dials again.
void TestFolders::batchSharesOneConnection() {
    QFETCH(bool, senderHasIt);
    QFETCH(bool, receiverHasIt);
    QFETCH(int, connections);
    TwoCopies t;
    if (!senderHasIt)
        t.b.form().channel->dropOurCapability(hello::Batch);
    if (!receiverHasIt)
        t.a.form().channel->dropOurCapability(hello::Batch);
    QVERIFY(t.connect());
    QVERIFY(agreed(t));
    QCOMPARE(t.a.form().channel->has(hello::Batch), senderHasIt && receiverHasIt);
    QTemporaryDir src;
    const QDir s(src.path());
    const QStringList names{u"a.bin"_s, u"b.txt"_s, u"c.dat"_s};
    QStringList paths;
    for (int i = 0; i < names.size(); ++i) {
        paths.append(s.filePath(names.at(i)));
        // The middle one is empty: its header is followed at once by the next one's.
        writeFile(paths.last(), pattern(i == 1 ? 0 : 5000 + 90000 * i, i));
    }
    StreamServer& server = t.a.files().transfer.FServ;
    t.a.files().transfer.flashMs = 0;
    FileTransfer& sender = t.b.files().transfer;
    const int before = server.connectionsServed();
    sender.prepare(paths);
    t.b.files().ui.BSend->click();
    QCOMPARE(t.b.files().ui.LTotal->text(), u"Отправлено файлов: 3 из 3."_s);
    FileTransfer& receiver = t.a.files().transfer;
    QTRY_COMPARE(receiver.keptFiles().size(), 3);
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(receiver.keptFiles().at(i).name, names.at(i));
        QVERIFY2(sameBytes(paths.at(i), receiver.keptFiles().at(i).file), qPrintable(names.at(i)));
    }
    QCOMPARE(server.connectionsServed() - before, connections);
    // The connection kept for the batch is closed at its end; the next send dials anew.
    QTRY_COMPARE(server.receptionCount(), 0);
    sender.prepare(paths.first());
    t.b.files().ui.BSend->click();
    QTRY_COMPARE(receiver.keptFiles().size(), 4);
    QCOMPARE(server.connectionsServed() - before, connections + 1);
    QVERIFY2(t.b.dialogs.errors().isEmpty(), qPrintable(t.b.dialogs.errors().join(u'\n')));
}

void TestFolders::streamsOnOneConnectionAreBounded_data() {
    QTest::addColumn<bool>("batch");
    QTest::addColumn<QString>("after"); // what follows two answered streams
    QTest::addColumn<int>("replies");
    QTest::addColumn<int>("kept");
    // One stream per connection as the classic wire has it: whatever follows the first
    // reply is read and thrown away.
    QTest::newRow("classic: a second stream") << false << u"stream"_s << 1 << 1;
    // With "batch" each stream is answered in turn, until no more may be kept.
    QTest::newRow("batch: a third past the limit") << true << u"stream"_s << 2 << 2;
    QTest::newRow("batch: a header that is none") << true << u"garbage"_s << 2 << 2;
    QTest::newRow("batch: a size the disk cannot take") << true << u"huge"_s << 2 << 2;
}

// A peer that pushes stream after stream down one connection gets no more than one stream on
// a connection of its own would: each header is read as the first, the limit on kept files
// and the disk check hold for each stream, and a bad one ends the connection unanswered.
void TestFolders::streamsOnOneConnectionAreBounded() {
    QFETCH(bool, batch);
    QFETCH(QString, after);
    QFETCH(int, replies);
    QFETCH(int, kept);
    TwoCopies t;
    if (!batch)
        t.a.form().channel->dropOurCapability(hello::Batch);
    QVERIFY(t.connect());
    QVERIFY(agreed(t));
    FileTransfer& receiver = t.a.files().transfer;
    receiver.maxKept = 2;
    receiver.flashMs = 0;
    receiver.FServ.freeSpace = [](const QString&) { return qint64(1) << 30; };
    receiver.FServ.diskReserve = 0;
    QTcpSocket raw;
    QVERIFY(dialAsPeer(t.a, raw, receiver.FServ.serverPort()));
    QByteArray wire;
    for (int i = 0; i < 2; ++i)
        wire += streamheader::encode("s" + QByteArray::number(i), 3) + "abc";
    if (after == u"stream"_s)
        wire += streamheader::encode("s2", 3) + "abc";
    else if (after == u"garbage"_s)
        wire += QByteArray(200, '\xff');
    else
        wire += streamheader::encode("s2", streamheader::MaxSize);
    // Each stream goes once the one before is answered, as a sender has it.
    qsizetype at = 0;
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        const qsizetype end = i < 2 ? wire.indexOf("abc", at) + 3 : wire.size();
        raw.write(wire.mid(at, end - at));
        at = end;
        if (!QTest::qWaitFor(
                [&] {
                    return raw.bytesAvailable() >= streamheader::ReplyLength ||
                           raw.state() != QAbstractSocket::ConnectedState;
                },
                2000))
            break;
        if (raw.bytesAvailable() < streamheader::ReplyLength)
            break;
        QCOMPARE(raw.read(streamheader::ReplyLength), streamheader::reply());
        ++answered;
    }
    QCOMPARE(answered, replies);
    QTRY_COMPARE(receiver.keptFiles().size(), kept);
    QVERIFY(!QTest::qWaitFor([&] { return receiver.keptFiles().size() > kept; }, 200));
    QCOMPARE(receiver.keptFiles().first().name, u"s0"_s);
}

QTEST_MAIN(TestFolders)
#include "tst_folders.moc"
