// Several files sent in one go: what a choice of files and folders comes to, how the batch's
// progress reads, and the batch itself against a peer that speaks only the classic wire.
#include "core/environment.h"
#include "core/error.h"
#include "core/gauge.h"
#include "core/guard.h"
#include "files/Unit1.h"
#include "files/sendbatch.h"
#include "filewindowcopy.h"
#include "support/filehelpers.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QDir>
#include <QMimeData>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The window under test with one reader added. It takes the states off the queue widget, so the
// tests compare the text the user sees, not the transfer's own records.
struct Copy : FileWindowCopy {
    using FileWindowCopy::FileWindowCopy;
    // Rows are read in queue order, so item i of the result belongs to the i-th file; column 2
    // carries the state text. An empty queue gives an empty list.
    QStringList states() const {
        QStringList s;
        for (int i = 0; i < form->ui.Queue->topLevelItemCount(); ++i)
            s.append(form->ui.Queue->topLevelItem(i)->text(2));
        return s;
    }
};

// A receiver that knows only the classic wire: every connection's bytes are kept as they
// came, and a stream read whole is answered "OK" (unless `hold` says to keep it waiting).
struct ClassicPeer {
    QTcpServer server;
    QList<QByteArray> streams; // one per connection, in the order they were accepted
    // QPointer, because the server owns the accepted sockets and one may be deleted while it is
    // still listed here; its entry then turns null.
    QList<QPointer<QTcpSocket>> sockets;
    // Asked when a stream is whole, before the answer is written; true leaves the connection open
    // and unanswered. Left unset, it counts as false. A test can also use the call as a known
    // moment in mid-send to look at the window or press a button.
    std::function<bool(int index)> hold;
    // Counts the OKs written, so a held stream shows in `streams` but not here.
    int answered = 0;

    // The port is fixed because the tests give the sender a host and no port; to keep apart, the
    // tests that send listen on testAddress numbers of their own, 2 to 6. False means the address
    // or port could not be taken.
    bool listen(const QHostAddress& at) {
        if (!server.listen(at, 7777))
            return false;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // The place the new connection is about to take in both lists. The read handler
                // captures it by value, so bytes from connections that overlap still land in their
                // own entry.
                const int index = int(streams.size());
                streams.append(QByteArray());
                sockets.append(s);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, index] {
                    streams[index] += s->readAll();
                    // TCP may split a stream anywhere, so the check for a whole one is repeated
                    // after each read. `hold` is tested for being set first, since calling an
                    // empty std::function throws.
                    if (whole(streams.at(index)) && !(hold && hold(index))) {
                        s->write("OK              ");
                        ++answered;
                    }
                });
            }
        });
        return true;
    }
    // Works out from the header how long the stream must be: 4 digits of name length, the name, 10
    // characters of size, then the data. For "a.txt" holding "alpha" the header takes 4 + 5 + 10 =
    // 19 bytes and the data 5, so it is whole at 24. An empty file is whole as soon as its header
    // is.
    static bool whole(const QByteArray& b) {
        if (b.size() < 4)
            return false;
        const int len = b.left(4).toInt();
        // The size may be read only when its field is complete. Half of it, say blanks and the
        // first digit, would pass for a smaller size and the stream would be answered too early.
        if (b.size() < 4 + len + 10)
            return false;
        return b.size() >= 4 + len + 10 + b.mid(4 + len, 10).trimmed().toLongLong();
    }
};

// The classic header and data, as they go on the wire, written out by hand.
QByteArray classicStream(const QByteArray& name, const QByteArray& data) {
    // The name must come already encoded, as its length is counted in bytes, not characters. The
    // length is filled up with zeros and the size with spaces: ("a.txt", "alpha") gives 0005,
    // a.txt, nine spaces, 5, alpha.
    return QByteArray::number(name.size()).rightJustified(4, '0') + name +
           QByteArray::number(data.size()).rightJustified(10, ' ') + data;
}

// The caller owns the result; QMimeData gets no parent here.
QMimeData* urls(const QStringList& paths) {
    auto* m = new QMimeData;
    QList<QUrl> list;
    for (const QString& p : paths)
        list.append(QUrl::fromLocalFile(p));
    m->setUrls(list);
    return m;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table that its
// namesake reads row by row. The peer lives in the same thread as the window, so a send has to
// keep events moving or the peer could never accept or answer.
class TestSendQueue : public QObject {
    Q_OBJECT
private slots:
    void rateText_data();
    void rateText();
    void foldersComeToTheirFiles();
    void whatCannotBeSentIsRefused();
    void clashingNames();
    void classicPeerGetsEachFileAsItsOwnStream();
    void failedFileIsMarkedAndTheRestGoOn();
    void stopAsksAboutTheRest_data();
    void stopAsksAboutTheRest();
    void dropTakesFilesAndFolders();
    void folderGoesFlatToAClassicPeer_data();
    void folderGoesFlatToAClassicPeer();
    void folderGoesWithPathsWhereTheyAreKept();
};

// `rate` is in bytes a second and `left` in bytes. The time is left / rate rounded up to a whole
// second, and the units step by 1024.
void TestSendQueue::rateText_data() {
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("left");
    QTest::addColumn<QString>("text");
    const double MiB = 1024.0 * 1024.0;
    // The cast to qint64 drops a fraction of a byte, so the quotient is a hair under 42 seconds;
    // rounding up still gives 0:42.
    QTest::newRow("the usual case")
        << 12.4 * MiB << qint64(12.4 * MiB * 42) << u"12,4 МБ/с, осталось 0:42"_s;
    QTest::newRow("a part second rounds up")
        << 1.0 * MiB << qint64(MiB * 41.2) << u"1,0 МБ/с, осталось 0:42"_s;
    QTest::newRow("bytes") << 512.0 << qint64(512) << u"512 Б/с, осталось 0:01"_s;
    // 1536 / 1024 = 1.5, and 90 seconds read as 1:30.
    QTest::newRow("kilobytes") << 1536.0 << qint64(1536 * 90) << u"1,5 КБ/с, осталось 1:30"_s;
    // 2.25 is exact in binary, so this is a true half at one decimal, and it has to go up to 2,3.
    // Nothing left reads as 0:00, not as a dash.
    QTest::newRow("gigabytes") << 2.25 * 1024 * MiB << qint64(0) << u"2,3 ГБ/с, осталось 0:00"_s;
    // 3723 = 3600 + 2 * 60 + 3. Once there are hours, the minutes take a leading zero.
    QTest::newRow("an hour and more")
        << 1024.0 << qint64(1024) * 3723 << u"1,0 КБ/с, осталось 1:02:03"_s;
    // With a rate of zero there is no quotient to show, so a dash stands for the time.
    QTest::newRow("no rate yet") << 0.0 << qint64(1000) << u"0 Б/с, осталось —"_s;
    QTest::newRow("ten minutes") << 1.0 << qint64(600) << u"1 Б/с, осталось 10:00"_s;
}

void TestSendQueue::rateText() {
    QFETCH(double, rate);
    QFETCH(qint64, left);
    QFETCH(QString, text);
    QCOMPARE(sendbatch::rateText(rate, left), text);
}

void TestSendQueue::foldersComeToTheirFiles() {
    QTemporaryDir dir;
    const QDir d(dir.path());
    // "tree/empty" holds no file and must leave no trace in the result, since a batch is made of
    // files alone.
    QVERIFY(d.mkpath(u"tree/sub/deeper"_s));
    QVERIFY(d.mkpath(u"tree/empty"_s));
    QVERIFY(d.mkpath(u"elsewhere"_s));
    writeFile(d.filePath(u"one.txt"_s), "1"_ba);
    writeFile(d.filePath(u"tree/b.txt"_s), "bb"_ba);
    writeFile(d.filePath(u"tree/.hidden"_s), "h"_ba);
    writeFile(d.filePath(u"tree/sub/a.txt"_s), "aaa"_ba);
    writeFile(d.filePath(u"tree/sub/deeper/z.bin"_s), "zzzz"_ba);
    writeFile(d.filePath(u"elsewhere/outside.txt"_s), "o"_ba);
    // A link to a folder is not followed (it could lead back up); a link to a file is a file.
    QVERIFY(QFile::link(d.filePath(u"elsewhere"_s), d.filePath(u"tree/link"_s)));
    // The entry keeps the link's own name, but its size is that of the target, 1 byte.
    QVERIFY(QFile::link(d.filePath(u"one.txt"_s), d.filePath(u"tree/sub/one-link"_s)));

    // The choices come out in the order given, tree before one.txt. Inside a folder the order is
    // by path with files and folders mixed: a.txt, deeper/z.bin, one-link.
    const QList<sendbatch::Entry> got =
        sendbatch::expand({d.filePath(u"tree"_s), d.filePath(u"one.txt"_s)});
    QStringList relative;
    QList<qint64> sizes;
    for (const sendbatch::Entry& e : got) {
        relative.append(e.relative);
        sizes.append(e.size);
        QVERIFY2(QFileInfo(e.path).isAbsolute(), qPrintable(e.path));
    }
    // A relative name starts with the chosen folder's own name; a file chosen by itself has just
    // its name. outside.txt is absent, which shows the folder link was not followed.
    QCOMPARE(relative,
             (QStringList{u"tree/.hidden"_s, u"tree/b.txt"_s, u"tree/sub/a.txt"_s,
                          u"tree/sub/deeper/z.bin"_s, u"tree/sub/one-link"_s, u"one.txt"_s}));
    QCOMPARE(sizes, (QList<qint64>{1, 2, 3, 4, 1, 1}));
    QCOMPARE(got.at(3).path, d.filePath(u"tree/sub/deeper/z.bin"_s));
}

void TestSendQueue::whatCannotBeSentIsRefused() {
    QTemporaryDir dir;
    const QDir d(dir.path());
    QVERIFY(d.mkpath(u"many"_s));
    for (int i = 0; i < 5; ++i)
        writeFile(d.filePath(u"many/%1"_s.arg(i)), "x"_ba);
    // The second argument is the largest number of files allowed: five files pass a limit of 5,
    // while a limit of 4 throws instead of cutting the list short.
    QCOMPARE(sendbatch::expand({d.filePath(u"many"_s)}, 5).size(), 5);
    QVERIFY_THROWS_EXCEPTION(Error, sendbatch::expand({d.filePath(u"many"_s)}, 4));
    QVERIFY_THROWS_EXCEPTION(Error, sendbatch::expand({d.filePath(u"not there"_s)}));
}

void TestSendQueue::clashingNames() {
    // The paths are left empty, as the clash is decided by the relative names. x.txt comes three
    // times and z twice, yet each is reported once; y.txt comes once and is left out.
    const QList<sendbatch::Entry> entries{{{}, u"a/x.txt"_s, 1}, {{}, u"b/x.txt"_s, 1},
                                          {{}, u"x.txt"_s, 1},   {{}, u"a/y.txt"_s, 1},
                                          {{}, u"b/c/z"_s, 1},   {{}, u"a/z"_s, 1}};
    QCOMPARE(sendbatch::clashingNames(entries), (QStringList{u"x.txt"_s, u"z"_s}));
    QCOMPARE(sendbatch::flatName(u"a/b/c.txt"_s), u"c.txt"_s);
}

// Three files go as three connections, each carrying the header and the bytes the classic
// wire has for one file, byte for byte; the queue, the log and the total follow.
void TestSendQueue::classicPeerGetsEachFileAsItsOwnStream() {
    ClassicPeer peer;
    QVERIFY(peer.listen(testAddress(2)));
    Copy a(testAddress(1));
    a.form->transfer.setPeerHost(testAddress(2).toString());
    QTemporaryDir dir;
    const QByteArray big(300 * 1024, 'b');
    writeFile(dir.filePath(u"a.txt"_s), "alpha"_ba);
    writeFile(dir.filePath(u"Отчёт.doc"_s), big);
    writeFile(dir.filePath(u"empty"_s), QByteArray());
    // The scripted answer to the file dialog, one path to a line. It has to be queued before the
    // click on Search that asks for it.
    a.dialogs.queueInput(dir.filePath(u"a.txt"_s) + u'\n' + dir.filePath(u"Отчёт.doc"_s) + u'\n' +
                         dir.filePath(u"empty"_s));
    a.form->ui.Search->click();
    QCOMPARE(a.states(), (QStringList{u"ожидает"_s, u"ожидает"_s, u"ожидает"_s}));
    // 5 + 307200 + 0 bytes come to 300 whole KB, the same figure the gauge takes as its maximum.
    QCOMPARE(a.form->ui.LSize->text(), u"Файлов: 3, размер: 300 KB."_s);
    QCOMPARE(a.pr1.maxValue(), 300);

    // The total moves on the main window's gauge while the second file goes out.
    bool totalSeen = false;
    // Called when the second stream is whole but unanswered, so the batch is surely midway. The
    // timer slot is called by hand instead of waiting for a tick. The result goes into a flag
    // because QVERIFY leaves by a bare return, which a lambda returning bool cannot have.
    peer.hold = [&](int index) {
        if (index == 1) {
            a.form->transfer.T1Timer();
            totalSeen = a.pr1.maxValue() == 300 && a.form->ui.PRTotal->maxValue() == 300 &&
                        a.form->ui.LSpeed->text().contains(u", осталось "_s);
        }
        return false;
    };
    a.form->ui.BSend->click();
    QTRY_COMPARE(peer.streams.size(), 3);
    QCOMPARE(peer.streams.at(0), classicStream("a.txt", "alpha"));
    // The name goes in Windows-1251, as one file's always has.
    QCOMPARE(peer.streams.at(1), classicStream("\xCE\xF2\xF7\xB8\xF2.doc", big));
    // An empty file still gets its own connection, carrying the 19 bytes of header and nothing
    // more.
    QCOMPARE(peer.streams.at(2), classicStream("empty", QByteArray()));
    QVERIFY(totalSeen);
    QCOMPARE(a.states(), (QStringList{u"отправлен"_s, u"отправлен"_s, u"отправлен"_s}));
    QCOMPARE(a.form->transfer.FileLog.size(), 3);
    // The log keeps the full local path, not the bare name that went on the wire.
    QVERIFY(
        a.form->transfer.FileLog.at(1).endsWith(u" SENT:     "_s + dir.filePath(u"Отчёт.doc"_s)));
    QCOMPARE(a.form->ui.LTotal->text(), u"Отправлено файлов: 3 из 3."_s);
    QVERIFY(a.dialogs.shown(ScriptedDialogs::Kind::Box).isEmpty());
    QVERIFY(!a.sentOnControl.contains(u"aborted"_s));
    QVERIFY(a.form->ui.Search->isEnabled());
    QVERIFY(!a.form->ui.BStop->isEnabled());
}

void TestSendQueue::failedFileIsMarkedAndTheRestGoOn() {
    ClassicPeer peer;
    QVERIFY(peer.listen(testAddress(3)));
    Copy a(testAddress(1));
    a.form->transfer.setPeerHost(testAddress(3).toString());
    QTemporaryDir dir;
    // Each file holds its own name as data, so a stream can be matched to its file by either part.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        writeFile(dir.filePath(QString::fromLatin1(name)), QByteArray(name));
    a.form->transfer.prepare(
        QStringList{dir.filePath(u"a.txt"_s), dir.filePath(u"b.txt"_s), dir.filePath(u"c.txt"_s)});
    // Gone before its turn: it cannot be opened, and nothing goes for it.
    QVERIFY(QFile::remove(dir.filePath(u"b.txt"_s)));
    // The states are read straight after the click, so the click has to return with the whole
    // batch finished.
    a.form->ui.BSend->click();
    QCOMPARE(a.states(), (QStringList{u"отправлен"_s, u"не отправлен"_s, u"отправлен"_s}));
    // b.txt opens no connection, which makes c.txt the second stream.
    QCOMPARE(peer.streams.size(), 2);
    QCOMPARE(peer.streams.at(1), classicStream("c.txt", "c.txt"));
    const QList<ScriptedDialogs::Shown> boxes = a.dialogs.shown(ScriptedDialogs::Kind::Box);
    // The failure is told in the one closing box, so no question stands between b.txt and c.txt.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, u"Отправлено файлов: 2 из 3.\rНе отправлены: b.txt"_s);
    QCOMPARE(boxes.first().caption, u"Tolvex's Chat"_s);
    // One file failed, so the word goes once; the log below lists just the two files that went.
    QCOMPARE(a.sentOnControl.count(u"aborted"_s), 1);
    QCOMPARE(a.form->transfer.FileLog.size(), 2);
}

void TestSendQueue::stopAsksAboutTheRest_data() {
    QTest::addColumn<bool>("dropRest");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("answered");
    // The peer holds the second stream unanswered, so `answered` equals the number of files sent:
    // 1 here, since files 3 and 4 are never tried.
    QTest::newRow("drop the rest")
        << true
        << QStringList{u"отправлен"_s, u"не отправлен"_s, u"не отправлен"_s, u"не отправлен"_s}
        << 1;
    // Files 1, 3 and 4 are answered, file 2 is not.
    QTest::newRow("go on") << false
                           << QStringList{u"отправлен"_s, u"не отправлен"_s, u"отправлен"_s,
                                          u"отправлен"_s}
                           << 3;
}

// The second file is stopped while its reply is awaited.
void TestSendQueue::stopAsksAboutTheRest() {
    QFETCH(bool, dropRest);
    QFETCH(QStringList, states);
    QFETCH(int, answered);
    ClassicPeer peer;
    QVERIFY(peer.listen(testAddress(4)));
    Copy a(testAddress(1));
    a.form->transfer.setPeerHost(testAddress(4).toString());
    QTemporaryDir dir;
    QStringList paths;
    for (const char* name : {"1", "2", "3", "4"}) {
        paths.append(dir.filePath(QString::fromLatin1(name)));
        writeFile(paths.last(), QByteArray(name));
    }
    a.form->transfer.prepare(paths);
    bool stopped = false;
    // Runs inside the click on BSend, from the peer's read handler. Index 1 is file 2, because
    // file 1 has taken the first connection.
    peer.hold = [&](int index) {
        if (index != 1)
            return false;
        // Stop is pressed once. The flag is set before the press, so a further call for this
        // connection, even during the press, just keeps the reply back.
        if (std::exchange(stopped, true))
            return true;
        // The answer to the question has to be waiting before Stop is clicked.
        a.dialogs.queue({true, {}, dropRest ? Dialogs::Answer::Yes : Dialogs::Answer::No, {}});
        a.form->ui.BStop->click();
        return true;
    };
    a.form->ui.BSend->click();
    QCOMPARE(a.states(), states);
    QCOMPARE(peer.answered, answered);
    const QList<ScriptedDialogs::Shown> boxes = a.dialogs.shown(ScriptedDialogs::Kind::Box);
    QCOMPARE(boxes.size(), 2);
    // Of four files one is sent and one stopped, which leaves the 2 in the question.
    QCOMPARE(boxes.at(0).text,
             u"Отправка файла остановлена. Не отправлять и остальные файлы (2)?"_s);
    QCOMPARE(boxes.at(0).buttons, Dialogs::Buttons::YesNo);
    // After "Не отправлены" the 2 is the name of the stopped file; after "Отменены" it is a count,
    // of files 3 and 4.
    QCOMPARE(boxes.at(1).text, dropRest
                                   ? u"Отправлено файлов: 1 из 4.\rНе отправлены: 2\rОтменены: 2"_s
                                   : u"Отправлено файлов: 3 из 4.\rНе отправлены: 2"_s);
    QVERIFY(a.form->ui.Search->isEnabled());
    QVERIFY(!a.form->ui.BStop->isEnabled());
}

void TestSendQueue::dropTakesFilesAndFolders() {
    Copy a(testAddress(1));
    QTemporaryDir dir;
    const QDir d(dir.path());
    QVERIFY(d.mkpath(u"folder/inner"_s));
    writeFile(d.filePath(u"folder/x"_s), "x"_ba);
    writeFile(d.filePath(u"folder/inner/y"_s), "y"_ba);
    writeFile(d.filePath(u"loose"_s), "l"_ba);
    std::unique_ptr<QMimeData> data(urls({d.filePath(u"loose"_s), d.filePath(u"folder"_s)}));
    QVERIFY(a.form->transfer.takesDrop(data.get()));
    a.form->transfer.drop(data.get());
    QStringList names;
    for (const FileTransfer::Queued& q : a.form->transfer.sendQueue())
        names.append(q.entry.relative);
    // The dropped items keep their order, and the folder is opened out in place, sorted by path:
    // inner/y before x.
    QCOMPARE(names, (QStringList{u"loose"_s, u"folder/inner/y"_s, u"folder/x"_s}));
    QVERIFY(a.form->ui.BSend->isEnabled());
    QVERIFY(!a.form->ui.Search->isEnabled());
    // Something not on this disk among them: the drop is not taken at all.
    auto mixed = std::make_unique<QMimeData>();
    mixed->setUrls({QUrl::fromLocalFile(d.filePath(u"loose"_s)), QUrl(u"https://example.org/f"_s)});
    // The first drop left Search disabled. It is enabled again so that the refusal below cannot be
    // put down to that.
    a.form->ui.Search->setEnabled(true);
    QVERIFY(!a.form->transfer.takesDrop(mixed.get()));
}

void TestSendQueue::folderGoesFlatToAClassicPeer_data() {
    QTest::addColumn<bool>("goOn");
    QTest::newRow("warned, sent") << true;
    QTest::newRow("warned, cancelled") << false;
}

// A peer that keeps no folders gets the files by their names alone, after one warning that
// names the names that come twice; cancelled there, nothing goes and the files stay ready.
void TestSendQueue::folderGoesFlatToAClassicPeer() {
    QFETCH(bool, goOn);
    ClassicPeer peer;
    QVERIFY(peer.listen(testAddress(5)));
    Copy a(testAddress(1));
    a.form->transfer.setPeerHost(testAddress(5).toString());
    // The answer about the peer is supplied by the test, as nothing on the classic wire tells it.
    a.form->transfer.peerTakesFolders = [] { return false; };
    QTemporaryDir dir;
    const QDir d(dir.path());
    QVERIFY(d.mkpath(u"top/x"_s));
    QVERIFY(d.mkpath(u"top/y"_s));
    // The two files of the same name differ in content, so their streams can be told apart.
    writeFile(d.filePath(u"top/x/same.txt"_s), "x"_ba);
    writeFile(d.filePath(u"top/y/same.txt"_s), "y"_ba);
    writeFile(d.filePath(u"top/only.txt"_s), "o"_ba);
    a.form->transfer.prepare(d.filePath(u"top"_s));
    a.dialogs.queue({true, {}, goOn ? Dialogs::Answer::Ok : Dialogs::Answer::Cancel, {}});
    a.form->ui.BSend->click();
    const QList<ScriptedDialogs::Shown> boxes = a.dialogs.shown(ScriptedDialogs::Kind::Box);
    QVERIFY(!boxes.isEmpty());
    QCOMPARE(boxes.first().text, u"Собеседник не принимает папки: файлы придут без папок, одни "
                                 u"имена.\rЭти имена придут несколько раз: same.txt"_s);
    QCOMPARE(boxes.first().buttons, Dialogs::Buttons::OkCancel);
    // Cancelled before the first connection. The Send button and the open stream are still there,
    // so the same files could be sent again.
    if (!goOn) {
        QCOMPARE(peer.streams.size(), 0);
        QVERIFY(a.form->ui.BSend->isEnabled());
        QVERIFY(a.form->transfer.SendStream);
        return;
    }
    QTRY_COMPARE(peer.streams.size(), 3);
    // The order is that of the full paths, top/only.txt, top/x/same.txt, top/y/same.txt, even
    // though the folders are gone from the names.
    QCOMPARE(peer.streams,
             (QList<QByteArray>{classicStream("only.txt", "o"), classicStream("same.txt", "x"),
                                classicStream("same.txt", "y")}));
    // The list was taken after the click, so a count of one means the warning and no closing box.
    QCOMPARE(boxes.size(), 1);
}

// Where the peer keeps folders the name is the path under the folder, and no warning comes.
void TestSendQueue::folderGoesWithPathsWhereTheyAreKept() {
    ClassicPeer peer;
    QVERIFY(peer.listen(testAddress(6)));
    Copy a(testAddress(1));
    a.form->transfer.setPeerHost(testAddress(6).toString());
    a.form->transfer.peerTakesFolders = [] { return true; };
    QTemporaryDir dir;
    const QDir d(dir.path());
    QVERIFY(d.mkpath(u"Папка/в"_s));
    writeFile(d.filePath(u"Папка/в/f.txt"_s), "f"_ba);
    a.form->transfer.prepare(d.filePath(u"Папка"_s));
    a.form->ui.BSend->click();
    QTRY_COMPARE(peer.streams.size(), 1);
    // The length in the header covers the encoded path with its slashes: 5 + 1 + 1 + 6 = 13 bytes,
    // against 19 if the name went as UTF-8.
    QCOMPARE(peer.streams.first(), classicStream("\xCF\xE0\xEF\xEA\xE0/\xE2/f.txt", "f"));
    QVERIFY(a.dialogs.shown(ScriptedDialogs::Kind::Box).isEmpty());
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included below,
// after the class.
QTEST_MAIN(TestSendQueue)
#include "tst_sendqueue.moc"
