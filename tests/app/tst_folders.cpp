// Several files and folders between two real copies: dropped at once, sent one after another,
// kept until saved, and saved as the same tree; and a sending copy that names its files as a
// hostile peer would, through the folder capability, gets nothing written outside the folder.
#include "control/hello.h"
#include "twocopies.h"

#include "control/capabilitychannel.h"
#include "files/Unit1.h"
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

QTEST_MAIN(TestFolders)
#include "tst_folders.moc"
