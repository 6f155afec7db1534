// The file window: its controls, and its stream link: listening from creation, taking streams
// from the chat peer only, and moving a received stream into place.
#include "core/environment.h"
#include "core/error.h"
#include "core/gauge.h"
#include "core/guard.h"
#include "files/Unit1.h"
#include "filewindowcopy.h"
#include "hostilenames.h"
#include "net/connection.h"
#include "posterror.h"
#include "support/filehelpers.h"
#include "support/realprogram.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Adds the log's path and a way to hand the window a stream without a network. The window is the
// last member of the base, so it is destroyed first and can still write its log into the temporary
// folder and show errors through the dialogs.
struct Copy : FileWindowCopy {
    using FileWindowCopy::FileWindowCopy;
    // To give the window a log, write this file between form.reset() and start(); written earlier,
    // it would be replaced when the old window saves its own.
    QString logFile() const { return data.filePath(u"FileLog.txt"_s); }
    // A stream as the server hands it over: a file of its own in the received folder.
    void receive(const QString& name, const QByteArray& bytes) {
        // The name is the same on each call and ReadWrite does not empty an existing file, so a
        // second call counts on the window having moved the first stream away.
        QFile strm(received.filePath(u"strm-test.part"_s));
        // A failed QVERIFY marks the test as failed but returns from this helper only; the test
        // itself goes on.
        QVERIFY(strm.open(QIODevice::ReadWrite));
        strm.write(bytes);
        // After the write the position stands at the end; the window gets the stream at its start.
        strm.seek(0);
        // The guard turns an Error thrown by the window into an entry in dialogs.errors(), where a
        // test can look for it.
        guard([&] { form->transfer.FServMSG(name, strm); });
    }
};

} // namespace

// Drives one or two window copies inside one process, each on a loopback address of its own, so
// that all can use port 7777. Answers to dialogs are queued before the click that opens them, and
// what was shown is read afterwards. Destroying the form ends a run and writes the log, and
// start() begins the next one over the same folders. Zero timers look at a send from inside,
// because the click on the send button returns only when the send is over.
class TestFSForm : public QObject {
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void sendsToThePeerWindow();
    void takesStreamsOnlyFromTheChatPeer_data();
    void takesStreamsOnlyFromTheChatPeer();
    void showsListenFailureOnce();
    void keepsReceivedFilesOnDisk();
    void appliesReports_data();
    void appliesReports();
    void preparesAFile_data();
    void preparesAFile();
    void prepareThatFails_data();
    void prepareThatFails();
    void dropPreparesAsBrowseDoes();
    void typedNameEnablesSend_data();
    void typedNameEnablesSend();
    void tabVisitsEveryControlInOrder();
    void reportsOnEveryTick();
    void restsWhenTheLinksGo();
    void receivesIntoTheTemporaryFile();
    void dropsAReceiptItCannotKeep();
    void savesUnderABareName_data();
    void savesUnderABareName();
    void failedSaveIsReportedAndNotLogged();
    void keepsTheLogBetweenRuns();
    void logComesBackAsItWas_data();
    void logComesBackAsItWas();
    void firstStartHasAnEmptyLog();
    void logThatCannotBeWrittenIsReported();
    void showsAndClearsTheLog_data();
    void showsAndClearsTheLog();
    void sendCountersKeepTheirValues();
    void stopWhileConnecting();
};

// One row per control as a fresh window shows it. The first two columns are Qt object names, so
// renaming a control in the window breaks its row here.
void TestFSForm::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("enabled");
    // The last argument may be left out for a control that starts enabled. The four that pass
    // false are the buttons with nothing to act on yet: send, stop, save and save all.
    auto row = [](const char* name, const char* parent, QRect r, const QString& caption,
                  const QString& hint, bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << r
                            << caption << hint << enabled;
    };
    row("GroupBox1", "TFSForm", {0, 0, 361, 265}, u"Отправка файла"_s, QString());
    row("Label1", "GroupBox1", {8, 16, 156, 13}, u"Подготовить к отправке файл:"_s, QString());
    row("EAddr", "GroupBox1", {8, 32, 289, 21}, QString(),
        u"Данный файл подготовлен к отправке."_s);
    row("Search", "GroupBox1", {296, 32, 57, 22}, u"Обзор..."_s, u"Найти файл для отправки."_s);
    row("LSize", "GroupBox1", {8, 56, 107, 13}, u"Размер файла _____"_s,
        u"Обратите внимание на размер! Большие файлы долго пересылаются!"_s);
    row("BSend", "GroupBox1", {8, 72, 75, 25}, u"Отправить!"_s, u"Отправить файл."_s, false);
    row("BStop", "GroupBox1", {88, 72, 75, 25}, u"Остановить!"_s,
        u"Остановить передачу данных. После остановки переданные данные будут утерянны, файл "
        u"придётся подготавливать заново."_s,
        false);
    row("LStatus", "GroupBox1", {8, 104, 106, 13}, u"Отправлено __ из __"_s,
        u"Ежесекундно обновляемый статус пересылки."_s);
    row("PR1", "GroupBox1", {8, 120, 345, 17}, QString(), u"Процент отправленной информации."_s);
    row("LTotal", "GroupBox1", {8, 140, 345, 13}, QString(),
        u"Сколько отправлено из всех подготовленных файлов."_s);
    row("PRTotal", "GroupBox1", {8, 155, 345, 17}, QString(),
        u"Процент отправленного из всех файлов."_s);
    row("LSpeed", "GroupBox1", {8, 175, 345, 13}, QString(),
        u"Скорость отправки и время до её конца."_s);
    row("Queue", "GroupBox1", {8, 191, 345, 66}, QString(),
        u"Файлы, подготовленные к отправке, по порядку."_s);
    row("GroupBox2", "TFSForm", {0, 266, 361, 203}, u"Получение файла"_s, QString());
    // LName's hint is never shown on hover.
    row("LName", "GroupBox2", {8, 16, 127, 13}, u"Получается файл ______"_s, QString());
    row("LSize2", "GroupBox2", {8, 32, 107, 13}, u"Размер файла _____"_s,
        u"Обратите внимание на размер файла, чем он больше, тем дольше Вы будете его получать."_s);
    row("LStatus2", "GroupBox2", {8, 48, 90, 13}, u"Получено__ из __"_s,
        u"Колличество полученых КиллоБайт ежесекундно обновляется."_s);
    row("PR2", "GroupBox2", {8, 62, 345, 17}, QString(), u"Процент полученной информации."_s);
    row("Received", "GroupBox2", {8, 84, 345, 80}, QString(),
        u"Полученные и ещё не сохранённые файлы."_s);
    row("BSave", "GroupBox2", {8, 170, 75, 25}, u"Сохранить!"_s, u"Сохранить полученный файл."_s,
        false);
    row("BSaveAll", "GroupBox2", {88, 170, 95, 25}, u"Сохранить все..."_s,
        u"Сохранить все полученные файлы в одну папку."_s, false);
    row("SeeLog", "GroupBox2", {278, 170, 75, 25}, u"Список..."_s, QString());
}

void TestFSForm::controls() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(bool, enabled);
    Copy c(testAddress(1));
    // The search goes through all levels, so the check of the parent below is what ties a control
    // to its group box.
    auto* w = c.form->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), place);
    // A group box has a title and no text, so the title is read when there is no text property. A
    // control with neither gives an empty string, which is what the table holds for it.
    const QVariant text = w->property("text");
    QCOMPARE(text.isValid() ? text.toString() : w->property("title").toString(), caption);
    QCOMPARE(w->toolTip(), hint);
    QCOMPARE(w->isEnabled(), enabled);
    if (auto* gauge = qobject_cast<Gauge*>(w)) {
        // 99999 is the maximum until a prepared file or a report brings a real one.
        QCOMPARE(gauge->maxValue(), 99999);
        QCOMPARE(gauge->progress(), 0);
    }
}

// Sends two streams over a real connection from one copy to the other and checks where the second
// copy keeps them, with what access rights, and that the earlier one survives the later.
void TestFSForm::sendsToThePeerWindow() {
    Copy a(testAddress(1)), b(testAddress(2));
    // Without this rule the stream would be refused; the row "not handed in yet" of the next test
    // shows that.
    b.form->transfer.isChatPeer = [](const QHostAddress& from) {
        return net::sameHost(from, testAddress(1));
    };
    int events = 0;
    // This handler stands in the place of the window's own, so the test sees the stream as the
    // server delivers it and calls takeReceivedFile itself.
    b.form->transfer.FServ.OnMSG = [&](StreamServer&, const QString& sFrom, QFile& strm) {
        ++events;
        QCOMPARE(sFrom, u"doc.txt"_s);
        QVERIFY(b.form->transfer.takeReceivedFile(strm));
    };
    a.form->transfer.setPeerHost(testAddress(2).toString());
    // This name travels with the stream and arrives as sFrom.
    a.form->transfer.FClient.FromName = u"doc.txt"_s;
    QByteArray data = "contents"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    QCOMPARE(postError(a.form->transfer.FClient, stream), QString());
    // Waiting for the count keeps the test independent of whether the handler ran before or after
    // the send returned.
    QTRY_COMPARE(events, 1);

    const QString tmp = b.form->transfer.receivedFilePath();
    QFile f(tmp);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), data);
    f.close();
    // Only the user may read or write a received file.
    QCOMPARE(modeOf(tmp), 0600);
    // One entry means that the stream was moved and not copied: nothing of the server's own file
    // stays beside it.
    QCOMPARE(QDir(b.received.path()).entryList(QDir::Files),
             QStringList{QFileInfo(tmp).fileName()});

    // A second stream waits beside the first.
    data = "second"_ba;
    // The buffer works on the byte array itself, so it already holds the new contents and only has
    // to be rewound.
    stream.seek(0);
    QCOMPARE(postError(a.form->transfer.FClient, stream), QString());
    QTRY_COMPARE(events, 2);
    QCOMPARE(readAll(b.form->transfer.receivedFilePath()), "second"_ba);
    QCOMPARE(readAll(tmp), "contents"_ba);
    // Kept now, because after the deletion the window can no longer be asked for it.
    const QString second = b.form->transfer.receivedFilePath();

    // One call removes both waiting files, not just the newest.
    b.form->transfer.deleteReceivedFile();
    QVERIFY(!QFile::exists(tmp));
    QVERIFY(!QFile::exists(second));
    QVERIFY(a.dialogs.shown().isEmpty());
    QVERIFY(b.dialogs.shown().isEmpty());
}

// The peer rule is asked about the sender's address, so the rows differ only in whom the receiver
// takes for its chat peer.
void TestFSForm::takesStreamsOnlyFromTheChatPeer_data() {
    QTest::addColumn<QString>("chatPeer");
    QTest::addColumn<bool>("taken");
    QTest::newRow("not handed in yet") << QString() << false;
    QTest::newRow("someone else is the peer") << u"127.0.0.9"_s << false;
    QTest::newRow("the sender is the peer") << testAddress(1).toString() << true;
}

// A refusal has to show on both sides: the sender gets an error, and the receiver's handler is not
// called.
void TestFSForm::takesStreamsOnlyFromTheChatPeer() {
    QFETCH(QString, chatPeer);
    QFETCH(bool, taken);
    Copy a(testAddress(1)), b(testAddress(2));
    // In the first row the rule stays as the window came with it, which covers the time before a
    // peer is known.
    if (!chatPeer.isEmpty())
        b.form->transfer.isChatPeer = [chatPeer](const QHostAddress& from) {
            return net::sameHost(from, QHostAddress(chatPeer));
        };
    int events = 0;
    b.form->transfer.FServ.OnMSG = [&](StreamServer&, const QString&, QFile&) { ++events; };
    a.form->transfer.setPeerHost(testAddress(2).toString());
    QByteArray data = "x"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    QCOMPARE(postError(a.form->transfer.FClient, stream).isEmpty(), taken);
    // Once no reception is open the event count is final. Read earlier, a 0 in the refused rows
    // could merely mean that nothing had arrived yet.
    QTRY_COMPARE(b.form->transfer.FServ.receptionCount(), 0);
    QCOMPARE(events, taken ? 1 : 0);
}

void TestFSForm::showsListenFailureOnce() {
    // The port has to be taken before the copy exists, because the window starts to listen while
    // it is being created.
    QTcpServer squatter;
    QVERIFY(squatter.listen(testAddress(1), 7777));
    Copy a(testAddress(1));
    QCOMPARE(a.dialogs.errors().size(), 1);
    // The message names the port, so the user can find out what holds it.
    QVERIFY2(a.dialogs.errors().first().contains(u"7777"_s),
             qPrintable(a.dialogs.errors().first()));
    // The failure does not stop the window from being created; it is only unable to receive.
    QVERIFY(!a.form->transfer.FServ.isListening());
}

// The runtime folder is a small memory-backed filesystem on most desktops: a received file
// there would cost memory as large as itself and a big one would not fit at all. The program
// keeps its received-files folder in the folder for temporary files instead.
void TestFSForm::keepsReceivedFilesOnDisk() {
    QTemporaryDir root;
    QDir top(root.path());
    QVERIFY(top.mkdir(u"run"_s) && top.mkdir(u"tmp"_s) && top.mkdir(u"data"_s));
    // A runtime folder has to be open to its owner alone, mode 0700. With any other mode the
    // program might pass it over, and finding it empty below would prove nothing.
    QFile::setPermissions(top.filePath(u"run"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess p;
    startProgram(p, top);
    QVERIFY(p.waitForStarted());
    // A failed check returns from the test at once, so the program is stopped by a guard. Declared
    // last, the guard runs before the process object and the temporary folder go.
    const auto stop = qScopeGuard([&] {
        p.kill();
        p.waitForFinished();
    });
    const QStringList pattern{u"tolchat-*"_s};
    QDir tmp(top.filePath(u"tmp"_s)), run(top.filePath(u"run"_s));
    // Either place ends the wait, so a folder made in the wrong one fails at the next comparison
    // instead of running into the timeout.
    QTRY_VERIFY(!tmp.entryList(pattern, QDir::Dirs).isEmpty() ||
                !run.entryList(pattern, QDir::Dirs).isEmpty());
    QCOMPARE(run.entryList(pattern, QDir::Dirs), QStringList());
    const QStringList made = tmp.entryList(pattern, QDir::Dirs);
    QCOMPARE(made.size(), 1);
    // Other users of the machine share the folder for temporary files, so the program's own folder
    // must be closed to them.
    QCOMPARE(modeOf(tmp.filePath(made.first())), 0700);
}

// Each row is a text from the control link and what both gauges, the three labels and the dialogs
// show after it. "before" is an earlier text that gives the window a state to change or to keep.
void TestFSForm::appliesReports_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("mainMax"); // the main window's pr2, set after PR2
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("box");
    // As the earlier text it leaves f, 5 of 10, so a maximum of 10 and a progress of 5 in a later
    // row mean that the gauge was not touched.
    const QString report = u"f\r\n5\r\n10\r\n"_s;
    QTest::newRow("report") << QString() << u"report.doc\r\n12\r\n100\r\n"_s
                            << u"Получается файл report.doc"_s << u"Размер файла 100 KB."_s
                            << u"Получено 12 КВ из 100 КВ."_s << 100 << 12 << 100 << QString()
                            << false;
    // 0 of 0: nothing under way, the panel at rest as the window starts.
    QTest::newRow("nothing sent yet")
        << QString() << u"\r\n0\r\n0\r\n"_s << u"Получается файл ______"_s
        << u"Размер файла _____"_s << u"Получено__ из __"_s << 0 << 0 << 0 << QString() << false;
    // A peer at rest still reports the name in its path field, so the two zeros decide and not the
    // empty name.
    QTest::newRow("nothing under way after a send")
        << report << u"plan.txt\r\n0\r\n0\r\n"_s << u"Получается файл ______"_s
        << u"Размер файла _____"_s << u"Получено__ из __"_s << 0 << 0 << 0 << QString() << false;
    QTest::newRow("nothing under way after the notice")
        << u"aborted"_s << u"\r\n0\r\n0\r\n"_s << u"Получается файл ______"_s
        << u"Размер файла _____"_s << u"Получено__ из __"_s << 0 << 0 << 0 << QString() << false;
    // CR, LF and the pair each end a line, and the last line needs no end.
    QTest::newRow("lone CR and lone LF")
        << QString() << u"a\r5\n9"_s << u"Получается файл a"_s << u"Размер файла 9 KB."_s
        << u"Получено 5 КВ из 9 КВ."_s << 9 << 5 << 9 << QString() << false;
    QTest::newRow("two reports glued: the first counts")
        << QString() << u"a\r\n1\r\n2\r\nb\r\n3\r\n4\r\n"_s << u"Получается файл a"_s
        << u"Размер файла 2 KB."_s << u"Получено 1 КВ из 2 КВ."_s << 2 << 1 << 2 << QString()
        << false;
    // The labels repeat the peer's text with its sign, zero and blank, while the gauges take the
    // numbers: 7 of 10.
    QTest::newRow("counts shown as they came")
        << QString() << u"a\r\n+07\r\n 010\r\n"_s << u"Получается файл a"_s
        << u"Размер файла  010 KB."_s << u"Получено +07 КВ из  010 КВ."_s << 10 << 7 << 10
        << QString() << false;
    // The gauge stops at its maximum of 10 although the label tells 50.
    QTest::newRow("sent beyond the total")
        << QString() << u"a\r\n50\r\n10\r\n"_s << u"Получается файл a"_s << u"Размер файла 10 KB."_s
        << u"Получено 50 КВ из 10 КВ."_s << 10 << 10 << 10 << QString() << false;
    // The maximum still stands at 10 from the report before. Were the progress set first, 50 would
    // be cut to 10 and stay there, so the maximum has to be raised first.
    QTest::newRow("maximum raised before the progress")
        << report << u"g\r\n50\r\n100\r\n"_s << u"Получается файл g"_s << u"Размер файла 100 KB."_s
        << u"Получено 50 КВ из 100 КВ."_s << 100 << 50 << 100 << QString() << false;
    QTest::newRow("markup in the name")
        << QString() << u"<b>x</b>\r\n1\r\n2\r\n"_s << u"Получается файл <b>x</b>"_s
        << u"Размер файла 2 KB."_s << u"Получено 1 КВ из 2 КВ."_s << 2 << 1 << 2 << QString()
        << false;
    // The notice sets the progress back to 0 and opens the box, but the maximums remain those of
    // the last report.
    QTest::newRow("notice: the gauges' maximums stay")
        << report << u"aborted"_s << u"Передача прервана"_s << u"---"_s << u"----"_s << 10 << 0
        << 10 << QString() << true;
    // The word is the notice only when it is the whole text. As a fourth line it is passed over,
    // and no box opens.
    QTest::newRow("report with the notice behind it")
        << QString() << u"f\r\n1\r\n2\r\naborted"_s << u"Получается файл f"_s
        << u"Размер файла 2 KB."_s << u"Получено 1 КВ из 2 КВ."_s << 2 << 1 << 2 << QString()
        << false;
    // Here the word runs into the name, so the text is an ordinary report for a file called
    // abortedf.
    QTest::newRow("notice with a report behind it")
        << QString() << u"abortedf\r\n1\r\n2\r\n"_s << u"Получается файл abortedf"_s
        << u"Размер файла 2 KB."_s << u"Получено 1 КВ из 2 КВ."_s << 2 << 1 << 2 << QString()
        << false;
    // The labels are set before the numbers are read, so g and x show while both gauges stay at 5
    // of 10.
    QTest::newRow("total not a number: labels set, gauges not")
        << report << u"g\r\n1\r\nx\r\n"_s << u"Получается файл g"_s << u"Размер файла x KB."_s
        << u"Получено 1 КВ из x КВ."_s << 10 << 5 << 10 << u"«x» не является целым числом."_s
        << false;
    // This row fixes the order of steps: the total 20 reaches the window's gauge, then reading y
    // fails. The main window's gauge has not had its turn and keeps 10, and both keep the progress
    // 5.
    QTest::newRow("sent not a number: the maximum set")
        << report << u"g\r\ny\r\n20\r\n"_s << u"Получается файл g"_s << u"Размер файла 20 KB."_s
        << u"Получено y КВ из 20 КВ."_s << 20 << 5 << 10 << u"«y» не является целым числом."_s
        << false;
    // The name is shown before the third line is asked for, so g stands beside the size and status
    // of the report before.
    QTest::newRow("two lines: only the name")
        << report << u"g\r\n1\r\n"_s << u"Получается файл g"_s << u"Размер файла 10 KB."_s
        << u"Получено 5 КВ из 10 КВ."_s << 10 << 5 << 10
        << u"В отчёте о передаче файла нет строки 3."_s << false;
    QTest::newRow("one line") << QString() << u"g"_s << u"Получается файл g"_s
                              << u"Размер файла _____"_s << u"Получено__ из __"_s << 99999 << 0
                              << 99999 << u"В отчёте о передаче файла нет строки 3."_s << false;
}

// The earlier text and the tested one go through the same call, under the guard, so that an error
// in a report becomes a dialog and the state left behind can be compared.
void TestFSForm::appliesReports() {
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, size);
    QFETCH(QString, status);
    QFETCH(int, max);
    QFETCH(int, progress);
    QFETCH(int, mainMax);
    QFETCH(QString, error);
    QFETCH(bool, box);
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    if (!before.isEmpty())
        c.guard([&] { f.transfer.GetFileRCV(before); });
    // Drops what the earlier text showed, such as the box of the notice, so only the dialogs of
    // the tested text are counted.
    c.dialogs.clear();
    c.guard([&] { f.transfer.GetFileRCV(text); });
    QCOMPARE(f.ui.LName->text(), name);
    QCOMPARE(f.ui.LSize2->text(), size);
    QCOMPARE(f.ui.LStatus2->text(), status);
    // The name comes from the peer; as plain text, <b>x</b> is shown letter by letter and not as
    // bold print.
    for (QLabel* l : {f.ui.LName, f.ui.LSize2, f.ui.LStatus2})
        QCOMPARE(l->textFormat(), Qt::PlainText);
    QCOMPARE(f.ui.PR2->maxValue(), max);
    QCOMPARE(f.ui.PR2->progress(), progress);
    // The main window's gauge has its own expected maximum because a report that fails halfway can
    // leave the two apart. The progress agrees in each row.
    QCOMPARE(c.pr2.maxValue(), mainMax);
    QCOMPARE(c.pr2.progress(), progress);
    QCOMPARE(c.dialogs.errors(), error.isEmpty() ? QStringList() : QStringList{error});
    const auto boxes = c.dialogs.shown(ScriptedDialogs::Kind::Box);
    QCOMPARE(boxes.size(), box ? 1 : 0);
    if (box) {
        QCOMPARE(boxes.first().text, u"Передача файла прервана!"_s);
        QCOMPARE(boxes.first().caption, u"Tolvex's Chat"_s);
        QCOMPARE(boxes.first().icon, Dialogs::Icon::None);
        QCOMPARE(boxes.first().buttons, Dialogs::Buttons::OkCancel);
    }
    // The sending side is not touched by what the peer reports.
    QCOMPARE(f.ui.PR1->maxValue(), 99999);
    QCOMPARE(c.pr1.maxValue(), 99999);
}

// Sizes are shown in whole kilobytes, rounded down: 5000 bytes are 4.88 KB and show as 4, and 1023
// bytes show as 0.
void TestFSForm::preparesAFile_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("kilobytes");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("just under 1 KB") << 1023 << 0;
    QTest::newRow("1 KB") << 1024 << 1;
    QTest::newRow("remainder dropped") << 5000 << 4;
}

// Choosing a file through the browse button fills the path, the name to send, the open stream, the
// size and both gauges, and switches the buttons over.
void TestFSForm::preparesAFile() {
    QFETCH(int, bytes);
    QFETCH(int, kilobytes);
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Отчёт 1.doc"_s);
    writeFile(path, QByteArray(bytes, 'p'));
    // Queued first, because the click opens the dialog and takes its answer before it returns.
    c.dialogs.queue({true, path, {}, {}});
    f.ui.Search->click();
    QCOMPARE(c.dialogs.shown(ScriptedDialogs::Kind::Open).size(), 1);
    QCOMPARE(f.ui.EAddr->text(), path);
    QCOMPARE(f.transfer.FClient.FromName, u"Отчёт 1.doc"_s);
    // Browsing opens the file at once and holds it until the send; a typed name is opened only by
    // the send itself.
    QVERIFY(f.transfer.SendStream && f.transfer.SendStream->isOpen());
    QCOMPARE(f.transfer.SendStream->fileName(), path);
    QCOMPARE(f.ui.LSize->text(), u"Размер файла: %1 KB."_s.arg(kilobytes));
    for (Gauge* g : {f.ui.PR1, &c.pr1}) {
        QCOMPARE(g->maxValue(), kilobytes);
        QCOMPARE(g->progress(), 0);
    }
    // While a file is prepared, browsing is closed so that the open stream cannot be replaced.
    // Stop stays off because nothing is being sent.
    QVERIFY(!f.ui.Search->isEnabled());
    QVERIFY(f.ui.BSend->isEnabled());
    QVERIFY(!f.ui.BStop->isEnabled());
    QVERIFY(c.dialogs.errors().isEmpty());
}

// Each row ends with no open stream and the send button off; they differ in whether the user is
// told why.
void TestFSForm::prepareThatFails_data() {
    QTest::addColumn<QString>("chosen"); // relative to a temporary folder; empty cancels
    QTest::addColumn<bool>("error");
    QTest::newRow("dialog cancelled") << QString() << false;
    QTest::newRow("file missing") << u"missing.txt"_s << true;
    QTest::newRow("a folder") << u"sub"_s << true;
    // Opening a pipe for reading can block until somebody writes to it, so a pipe has to be turned
    // away, not waited for.
    QTest::newRow("not a plain file") << u"fifo"_s << true;
}

// Nothing is prepared; after an error the path and name already show the new file.
void TestFSForm::prepareThatFails() {
    QFETCH(QString, chosen);
    QFETCH(bool, error);
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(u"fifo"_s)).constData(), 0600) == 0);
    // With nothing queued the dialog counts as cancelled.
    if (!chosen.isEmpty())
        c.dialogs.queue({true, dir.filePath(chosen), {}, {}});
    f.ui.Search->click();
    QCOMPARE(c.dialogs.errors().size(), error ? 1 : 0);
    QCOMPARE(f.ui.EAddr->text(), chosen.isEmpty() ? QString() : dir.filePath(chosen));
    // The rows hold names without a folder, so the same text serves as the expected name to send.
    QCOMPARE(f.transfer.FClient.FromName, chosen);
    QVERIFY(!f.transfer.SendStream);
    QCOMPARE(f.ui.LSize->text(), u"Размер файла _____"_s);
    // The gauge still has its starting maximum: a size is taken over only from a file that could
    // be opened.
    QCOMPARE(f.ui.PR1->maxValue(), 99999);
    QVERIFY(f.ui.Search->isEnabled());
    QVERIFY(!f.ui.BSend->isEnabled());
}

// Sends the window the events a file manager would cause, without a real drag, and expects the
// same state as after browsing.
void TestFSForm::dropPreparesAsBrowseDoes() {
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"dropped.bin"_s);
    writeFile(path, QByteArray(2048, 'd'));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    // Follows the desktop's order: the drop is sent only if the window accepted the drag on
    // entering. The result tells whether it did.
    auto drop = [&] {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&f, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f, &dropped);
        return true;
    };
    QVERIFY(drop());
    QCOMPARE(f.ui.EAddr->text(), path);
    QCOMPARE(f.transfer.FClient.FromName, u"dropped.bin"_s);
    QCOMPARE(f.ui.LSize->text(), u"Размер файла: 2 KB."_s);
    QVERIFY(f.ui.BSend->isEnabled());
    // Prepared, the window takes no second file, as "Обзор..." is disabled then.
    QVERIFY(!drop());
    QCOMPARE(f.transfer.SendStream->fileName(), path);
}

// The path alone decides: it has to name a plain file. The folder and the pipe exist and still do
// not count.
void TestFSForm::typedNameEnablesSend_data() {
    QTest::addColumn<QString>("name"); // in the test's folder; "" for none
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<bool>("sendable");
    QTest::newRow("a file, typed") << u"Отчёт.txt"_s << false << true;
    QTest::newRow("a file, pasted") << u"Отчёт.txt"_s << true << true;
    QTest::newRow("a folder") << u"folder"_s << false << false;
    QTest::newRow("no such file") << u"nothing.txt"_s << false << false;
    QTest::newRow("a pipe") << u"pipe"_s << false << false;
}

// Enters a path by keys or by pasting, checks the send button after each change, and for a
// sendable file carries on through the keyboard to the send itself.
void TestFSForm::typedNameEnablesSend() {
    QFETCH(QString, name);
    QFETCH(bool, pasted);
    QFETCH(bool, sendable);
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    QTemporaryDir dir;
    writeFile(dir.filePath(u"Отчёт.txt"_s), "12345"_ba);
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(u"pipe"_s)).constData(), 0600), 0);
    f.show();
    f.activateWindow();
    // Focus and key events depend on the window being active, which the window system grants some
    // time after show().
    QVERIFY(QTest::qWaitForWindowActive(&f));
    const QString path = dir.filePath(name);
    f.ui.EAddr->setFocus();
    if (pasted) {
        QApplication::clipboard()->setText(path);
        QTest::keyClick(f.ui.EAddr, Qt::Key_V, Qt::ControlModifier);
    } else {
        // One key per character, coded as the desktop codes a letter key: its capital.
        for (QChar ch : path)
            QTest::sendKeyEvent(QTest::Click, f.ui.EAddr, Qt::Key(ch.toUpper().unicode()),
                                QString(ch), Qt::NoModifier);
    }
    QCOMPARE(f.ui.EAddr->text(), path);
    // The button follows the text alone; no dialog and no further step is needed to enable it.
    QCOMPARE(f.ui.BSend->isEnabled(), sendable);
    // Browsing stays open, and nothing is opened before the send.
    QVERIFY(f.ui.Search->isEnabled());
    QVERIFY(!f.transfer.SendStream);
    // One character less names nothing.
    QTest::keyClick(f.ui.EAddr, Qt::Key_Backspace);
    QVERIFY(!f.ui.BSend->isEnabled());
    // Typing the last character again brings the first result back, so the path is looked at on
    // each edit and not just once.
    QTest::keyClicks(f.ui.EAddr, path.right(1));
    QCOMPARE(f.ui.BSend->isEnabled(), sendable);
    if (!sendable)
        return;
    // The send prepares the named file as browsing to it does. With no peer it ends in the
    // box of a failed send.
    QTest::keyClick(f.ui.EAddr, Qt::Key_Tab);
    QTest::keyClick(f.ui.Search, Qt::Key_Tab);
    // Two tabs lead from the path over the browse button to the send button. Tab passes over
    // disabled controls, so this also shows that the button can be reached.
    QCOMPARE(QApplication::focusWidget(), f.ui.BSend);
    QTest::keyClick(f.ui.BSend, Qt::Key_Space);
    QCOMPARE(f.transfer.FClient.FromName, u"Отчёт.txt"_s);
    // The file has 5 bytes, which rounds down to 0 KB.
    QCOMPARE(f.ui.LSize->text(), u"Размер файла: 0 KB."_s);
    QTRY_COMPARE(c.dialogs.shown(ScriptedDialogs::Kind::Box).size(), 1);
    QVERIFY(c.dialogs.errors().isEmpty());
}

// Walks the whole tab order once round, starting and ending at the path field.
void TestFSForm::tabVisitsEveryControlInOrder() {
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    // These four start disabled and would be passed over by Tab.
    for (QWidget* w :
         std::initializer_list<QWidget*>{f.ui.BSend, f.ui.BStop, f.ui.BSave, f.ui.BSaveAll})
        w->setEnabled(true);
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.ui.EAddr->setFocus();
    QList<QWidget*> visited{QApplication::focusWidget()};
    // There are nine controls in the order, so the ninth step has to come back to the first. Each
    // key goes to the control that has the focus at that moment.
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    QCOMPARE(visited,
             (QList<QWidget*>{f.ui.EAddr, f.ui.Search, f.ui.BSend, f.ui.BStop, f.ui.Queue,
                              f.ui.Received, f.ui.BSave, f.ui.BSaveAll, f.ui.SeeLog, f.ui.EAddr}));
}

// Calls the tick by hand, so the test neither waits for a second nor needs the links to be up.
void TestFSForm::reportsOnEveryTick() {
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    // One report a second is the rate while the links are up; without them the timer is off.
    QCOMPARE(f.transfer.T1.interval(), 1000);
    QVERIFY(!f.transfer.T1.isEnabled());
    f.transfer.T1Timer();
    // A report is three lines, each ended by CR LF: the name, the kilobytes sent and the total.
    // GetFileRCV reads the same form on the other side. With no path the name is empty, but its
    // line is still there.
    QCOMPARE(c.sentOnControl, QStringList{u"\r\n0\r\n0\r\n"_s});
    QCOMPARE(f.ui.LStatus->text(), u"Отправлено 0 КВ из 0 КВ."_s);
    // The first tick replaces the starting maximum of 99999 by the real total, which is 0 before
    // the first send.
    for (Gauge* g : {f.ui.PR1, &c.pr1}) {
        QCOMPARE(g->maxValue(), 0);
        QCOMPARE(g->progress(), 0);
    }
    // The name is what the path field shows now, without its folder.
    f.ui.EAddr->setText(u"/home/u/docs/plan.txt"_s);
    f.transfer.T1Timer();
    QCOMPARE(c.sentOnControl.last(), u"plan.txt\r\n0\r\n0\r\n"_s);
}

// With the links down no report follows: the receiving displays rest at once, and a report
// read afterwards (sent before the links went) does not bring back a send under way.
void TestFSForm::restsWhenTheLinksGo() {
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    // Taken from the fresh window and not written out, so "at rest" means exactly how the window
    // starts.
    const QStringList resting{f.ui.LName->text(), f.ui.LSize2->text(), f.ui.LStatus2->text()};
    auto panel = [&f] {
        return QStringList{f.ui.LName->text(), f.ui.LSize2->text(), f.ui.LStatus2->text()};
    };
    // This switch starts and stops the timer and also decides whether reports from the peer are
    // shown.
    f.transfer.setLinksUp(true);
    QVERIFY(f.transfer.T1.isEnabled());
    c.guard([&] { f.transfer.GetFileRCV(u"big.bin\r\n28\r\n100\r\n"_s); });
    QCOMPARE(f.ui.PR2->progress(), 28);
    QCOMPARE(c.pr2.progress(), 28);

    f.transfer.setLinksUp(false);
    QVERIFY(!f.transfer.T1.isEnabled());
    QCOMPARE(panel(), resting);
    QCOMPARE(f.ui.PR2->progress(), 0);
    QCOMPARE(c.pr2.progress(), 0);
    // This report comes after the links went. It has to be dropped without a word, so neither the
    // panel nor the gauges move and no error appears.
    c.guard([&] { f.transfer.GetFileRCV(u"big.bin\r\n29\r\n100\r\n"_s); });
    QCOMPARE(panel(), resting);
    QCOMPARE(f.ui.PR2->progress(), 0);
    QCOMPARE(c.pr2.progress(), 0);

    f.transfer.setLinksUp(true);
    // Reports count again as soon as the links are back; the switch leaves nothing locked.
    c.guard([&] { f.transfer.GetFileRCV(u"big.bin\r\n30\r\n100\r\n"_s); });
    QCOMPARE(f.ui.LName->text(), u"Получается файл big.bin"_s);
    QCOMPARE(f.ui.PR2->progress(), 30);
    QVERIFY(c.dialogs.errors().isEmpty());
}

// Follows received files from arrival to the choice of which one is saved: the label's flash, the
// file on disk, the list and the proposed name.
void TestFSForm::receivesIntoTheTemporaryFile() {
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    // The copies are started with no pause at all; a pause of 1 ms is enough for an event to run
    // while the label is lit.
    f.transfer.flashMs = 1;
    const QColor plain = f.ui.LName->palette().color(QPalette::Window);
    bool litDuringPause = false;
    // The timer cannot fire before events are processed, and that first happens in the pause
    // inside receive(). If the window blocked there instead, the flag would still be false when
    // receive() returns.
    QTimer::singleShot(0, &f, [&] {
        litDuringPause =
            f.ui.LName->autoFillBackground() &&
            f.ui.LName->palette().color(QPalette::Window) == f.palette().color(QPalette::Highlight);
    });
    c.receive(u"a/b\\plan.txt"_s, "first"_ba);
    QVERIFY(litDuringPause);
    QCOMPARE(f.ui.LName->palette().color(QPalette::Window), plain);
    // The label shows the name just as it was sent, folders included, while the dialog is offered
    // only plan.txt.
    QCOMPARE(f.ui.LName->text(), u"Получен файл a/b\\plan.txt"_s);
    QVERIFY(f.ui.BSave->isEnabled());
    // As the default button it answers the Enter key.
    QVERIFY(f.ui.BSave->isDefault());
    QVERIFY(f.isVisible());
    QCOMPARE(f.transfer.proposedSaveName(), u"plan.txt"_s);
    QCOMPARE(readAll(f.transfer.receivedFilePath()), "first"_ba);
    // Kept here because receivedFilePath() moves on to the newer file when the next one arrives.
    const QString first = f.transfer.receivedFilePath();
    QCOMPARE(QDir(c.received.path()).entryList(QDir::Files),
             QStringList{QFileInfo(first).fileName()});

    // A second file waits beside the first, and is the one chosen for saving.
    c.receive(QString(), "second"_ba);
    QCOMPARE(readAll(f.transfer.receivedFilePath()), "second"_ba);
    QCOMPARE(readAll(first), "first"_ba);
    QCOMPARE(f.ui.LName->text(), u"Получен файл "_s);
    // This file came without a name, so there is nothing to propose, and the list shows a text in
    // place of the name.
    QCOMPARE(f.transfer.proposedSaveName(), QString());
    QCOMPARE(f.ui.Received->topLevelItemCount(), 2);
    QCOMPARE(f.ui.Received->topLevelItem(0)->text(0), u"plan.txt"_s);
    QCOMPARE(f.ui.Received->topLevelItem(1)->text(0), u"без имени"_s);
    // No row is marked, although the newest file is the one that would be saved: that holds until
    // the user picks another.
    QCOMPARE(f.ui.Received->currentItem(), nullptr);
    // Choosing the first in the list makes it the one "Сохранить!" saves.
    f.ui.Received->setCurrentItem(f.ui.Received->topLevelItem(0));
    QCOMPARE(f.transfer.proposedSaveName(), u"plan.txt"_s);
    // A file that comes after puts the choice back on the newest.
    c.receive(u"third.txt"_s, "third"_ba);
    QCOMPARE(f.transfer.proposedSaveName(), u"third.txt"_s);
    QVERIFY(c.dialogs.shown().isEmpty());
}

// Covers the limit on waiting files: the one over the limit is dropped, and the earlier ones are
// not pushed out to make room.
void TestFSForm::dropsAReceiptItCannotKeep() {
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    // As many wait as may: one more is not kept, and the one kept stays.
    f.transfer.maxKept = 1;
    c.receive(u"kept.txt"_s, "kept"_ba);
    c.receive(u"lost.txt"_s, "lost"_ba);
    // The label keeps the name of the file that can be saved, so it does not announce one that is
    // gone.
    QCOMPARE(f.ui.LName->text(), u"Получен файл kept.txt"_s);
    QCOMPARE(f.transfer.proposedSaveName(), u"kept.txt"_s);
    QCOMPARE(f.transfer.keptFiles().size(), 1);
    QCOMPARE(readAll(f.transfer.receivedFilePath()), "kept"_ba);
    // The drop opens no dialog here.
    QVERIFY(c.dialogs.shown().isEmpty());
}

void TestFSForm::savesUnderABareName_data() {
    // The same rows as for the pure function, now taken through the receipt, the label, the dialog
    // and the disk.
    addHostileNameRows();
}

// Whatever name the peer sends, the save dialog proposes a bare name, the label shows the
// name as plain text, and a save into the dialog's folder creates nothing anywhere else.
void TestFSForm::savesUnderABareName() {
    QFETCH(QString, sent);
    QFETCH(QString, proposed);
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    // The chosen folder lies inside another one made for this test. A name that climbed one level
    // would leave something in the outer folder, where the listing below would find it.
    QTemporaryDir outer;
    QDir top(outer.path());
    QVERIFY(top.mkdir(u"chosen"_s));
    const QString folder = top.filePath(u"chosen"_s);

    c.receive(sent, "payload"_ba);
    QCOMPARE(f.ui.LName->text(), u"Получен файл "_s + sent);
    QCOMPARE(f.ui.LName->textFormat(), Qt::PlainText);
    // The dialog puts the proposed name into the folder it shows; with none, the user
    // would have to type one, and cancels instead.
    if (!proposed.isEmpty())
        c.dialogs.queue({true, folder + u'/' + proposed, {}, {}});
    f.ui.BSave->click();
    const auto saves = c.dialogs.shown(ScriptedDialogs::Kind::Save);
    // The dialog opens for an unusable name too; it just has nothing filled in.
    QCOMPARE(saves.size(), 1);
    QCOMPARE(saves.first().prompt, proposed);
    QCOMPARE(top.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"chosen"_s});
    // Hidden entries are listed as well, or a saved .bashrc would look like a save that did
    // nothing.
    const QStringList inside =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(inside, proposed.isEmpty() ? QStringList() : QStringList{proposed});
    if (!proposed.isEmpty())
        QCOMPARE(readAll(QDir(folder).filePath(proposed)), "payload"_ba);
    QVERIFY(c.dialogs.errors().isEmpty());
}

// A save that fails must lose nothing: the file keeps waiting, the button stays on and the log
// gets no line. The second try then has to succeed with the same file.
void TestFSForm::failedSaveIsReportedAndNotLogged() {
    Copy c(testAddress(1));
    TFSForm& f = *c.form;
    QTemporaryDir dir;
    c.receive(u"r.txt"_s, "received"_ba);
    // The folder "missing" does not exist, so the file cannot be created there.
    const QString bad = dir.filePath(u"missing/r.txt"_s);
    c.dialogs.queue({true, bad, {}, {}});
    f.ui.BSave->click();
    QCOMPARE(c.dialogs.errors().size(), 1);
    QVERIFY2(c.dialogs.errors().first().startsWith(u"Не удалось сохранить файл"_s),
             qPrintable(c.dialogs.errors().first()));
    QVERIFY(f.ui.BSave->isEnabled());
    QVERIFY(f.transfer.FileLog.isEmpty());

    // Tried again: the dialog proposes the place chosen last; the save overwrites.
    const QString good = dir.filePath(u"r.txt"_s);
    // The old file has 38 bytes and the new one 8. Written over without being emptied first, it
    // would keep 30 old bytes at its end.
    writeFile(good, "an older file, longer than the new one"_ba);
    c.dialogs.queue({true, good, {}, {}});
    f.ui.BSave->click();
    // The first dialog proposed the peer's name; this one proposes the full path that failed, so
    // the user can correct it.
    QCOMPARE(c.dialogs.shown(ScriptedDialogs::Kind::Save).last().prompt, bad);
    QCOMPARE(readAll(good), "received"_ba);
    QVERIFY(!f.ui.BSave->isEnabled());
    QCOMPARE(f.transfer.FileLog.size(), 1);
    // The log tells where the file was saved, not what the peer called it.
    QVERIFY2(f.transfer.FileLog.first().endsWith(u" RECEIVED: "_s + good),
             qPrintable(f.transfer.FileLog.first()));
    // Still the one error of the first try.
    QCOMPARE(c.dialogs.errors().size(), 1);
    // Saved, it leaves the list.
    QVERIFY(f.transfer.keptFiles().isEmpty());
    QCOMPARE(f.ui.Received->topLevelItemCount(), 0);
}

// Two runs over the same folder: the log is read at the start, gets one more line and is written
// back at the end.
void TestFSForm::keepsTheLogBetweenRuns() {
    Copy c(testAddress(1));
    // The window writes its log while it is destroyed, so it has to go before the test puts its
    // own text there.
    c.form.reset();
    // Each kind of line break, Windows-1251 on disk.
    writeFile(c.logFile(), "one\r\n\xe4\xe2\xe0\rthree\nfour"_ba);
    c.start();
    QCOMPARE(c.form->transfer.FileLog, (QStringList{u"one"_s, u"два"_s, u"three"_s, u"four"_s}));
    c.form->transfer.FileLog.append(u"пять"_s);
    c.form.reset();
    // Whatever break a line was read with, it is written with CR LF. The Russian word goes back to
    // the bytes it came from, and the added one is coded the same way.
    QCOMPARE(readAll(c.logFile()),
             "one\r\n\xe4\xe2\xe0\r\nthree\r\nfour\r\n\xef\xff\xf2\xfc\r\n"_ba);
    QVERIFY(c.dialogs.errors().isEmpty());
}

// "loaded" counts the lines the window holds after the start, "partial" tells whether that is less
// than the whole log, and "after" is the file at the end of the run, when one line has been added.
void TestFSForm::logComesBackAsItWas_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("loaded");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<QByteArray>("after");
    // Lines of 200 bytes: a MiB of them is fewer than 10000.
    const QByteArray line =
        "25.12.2026 7:28:58 SENT:     /home/user/"_ba + QByteArray(154, 'a') + ".bin\r\n"_ba;
    // A MiB holds 5242 whole lines of 200 bytes. One more makes 5243 lines or 1048600 bytes, 24
    // over the limit, so one line is left out when loading.
    const QByteArray overMiB = line.repeated((1 << 20) / line.size() + 1);
    // 10001 lines of 3 bytes are only 30003 bytes, so here the limit on lines acts alone.
    const QByteArray overLines = QByteArray("x\r\n").repeated(10001);
    const QByteArray added("\xef\xff\xf2\xfc\r\n");
    // 0x98 has no character in Windows-1251; the log keeps it all the same.
    QTest::newRow("undefined byte")
        << "a\x98z\r\n"_ba << 1 << false << false << "a\x98z\r\n"_ba + added;
    // Exactly 10000 lines are still loaded whole, without a notice.
    QTest::newRow("whole within the limits") << overLines.left(3 * 10000) << 10000 << false << false
                                             << overLines.left(3 * 10000) + added;
    // The window holds 5242 lines, but the file must keep all 5243 and gain the new one. Writing
    // back just what was loaded would lose the line left out.
    QTest::newRow("over a MiB: the new line at the end")
        << overMiB << int((1 << 20) / line.size()) << true << false << overMiB + added;
    QTest::newRow("over 10000 lines: the new line at the end")
        << overLines << 10000 << true << false << overLines + added;
    // Clearing means the whole log, the line that was not loaded included; only what is added
    // afterwards remains.
    QTest::newRow("too large, cleared by the user") << overLines << 10000 << true << true << added;
}

// Runs one start and one end over a log prepared on disk and compares the bytes, so a changed
// break or a lost line would show.
void TestFSForm::logComesBackAsItWas() {
    QFETCH(QByteArray, before);
    QFETCH(int, loaded);
    QFETCH(bool, partial);
    QFETCH(bool, cleared);
    QFETCH(QByteArray, after);
    Copy c(testAddress(1));
    c.form.reset();
    writeFile(c.logFile(), before);
    c.start();
    QCOMPARE(c.form->transfer.FileLog.size(), loaded);
    // The notice is there exactly when lines were left out; a log loaded whole has none.
    QCOMPARE(!c.form->transfer.logNotice().isEmpty(), partial);
    if (cleared) {
        // The question is whether to keep the list, so No is the answer that clears it.
        c.dialogs.queue({true, {}, Dialogs::Answer::No, {}});
        c.form->ui.SeeLog->click();
    }
    // Added after the clearing, so in the last row this line has to survive it.
    c.form->transfer.FileLog.append(u"пять"_s);
    c.form.reset();
    QCOMPARE(readAll(c.logFile()), after);
    QVERIFY(c.dialogs.errors().isEmpty());
}

// A missing log is the usual state of a first start and not an error.
void TestFSForm::firstStartHasAnEmptyLog() {
    Copy c(testAddress(1));
    QVERIFY(c.form->transfer.FileLog.isEmpty());
    // Starting alone creates no log.
    QVERIFY(!QFile::exists(c.logFile()));
    c.form.reset();
    QCOMPARE(readAll(c.logFile()), QByteArray());
    QVERIFY(c.dialogs.errors().isEmpty());
}

void TestFSForm::logThatCannotBeWrittenIsReported() {
    Copy c(testAddress(1));
    c.form->transfer.FileLog.append(u"line"_s);
    QVERIFY(QDir(c.data.path()).mkdir(u"FileLog.txt"_s)); // a folder where the file goes
    // The write fails while the window is being destroyed. The failure has to come out as a dialog
    // and not as an exception, which would end the program if it left the destructor.
    c.form.reset();
    QCOMPARE(c.dialogs.errors().size(), 1);
}

// The box asks whether to save the list, so the button that changes something is No.
void TestFSForm::showsAndClearsTheLog_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("Yes keeps the list") << true;
    QTest::newRow("No clears it") << false;
}

void TestFSForm::showsAndClearsTheLog() {
    QFETCH(bool, keep);
    Copy c(testAddress(1));
    const QStringList lines{u"1 SENT:     /a"_s, u"2 RECEIVED: /b"_s};
    c.form->transfer.FileLog = lines;
    // The answer has to wait in the queue before the click, because the box is closed by it.
    c.dialogs.queue({true, {}, keep ? Dialogs::Answer::Yes : Dialogs::Answer::No, {}});
    c.form->ui.SeeLog->click();
    const auto boxes = c.dialogs.shown(ScriptedDialogs::Kind::Box);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().caption, u"Список полученых и отправленых файлов"_s);
    // The heading uses lone CRs, while the lines below it end in CR LF as they do in the log on
    // disk.
    QCOMPARE(boxes.first().text,
             u"Сохранить список?\r-----------------\r1 SENT:     /a\r\n2 RECEIVED: /b\r\n"_s);
    QCOMPARE(boxes.first().icon, Dialogs::Icon::None);
    QCOMPARE(boxes.first().buttons, Dialogs::Buttons::YesNo);
    QCOMPARE(c.form->transfer.FileLog, keep ? lines : QStringList());
    // Either way the list is written at the end of the run.
    c.form.reset();
    QCOMPARE(readAll(c.logFile()), keep ? "1 SENT:     /a\r\n2 RECEIVED: /b\r\n"_ba : QByteArray());
}

// The counters keep the last send's values through a send that fails before its data phase,
// and the status line tells them; the gauges and the reports show a send only while its data
// goes out, and 0 of 0 once it has ended, so nobody takes an old send for one under way.
void TestFSForm::sendCountersKeepTheirValues() {
    Copy a(testAddress(1)), b(testAddress(2));
    b.form->transfer.isChatPeer = [](const QHostAddress& from) {
        return net::sameHost(from, testAddress(1));
    };
    // True only if the window's gauge and the main window's both show these values, since the two
    // are meant to move together.
    auto gaugesAt = [&a](int max, int progress) {
        for (Gauge* g : {a.form->ui.PR1, &a.pr1})
            if (g->maxValue() != max || g->progress() != progress)
                return false;
        return true;
    };
    QTemporaryDir dir;
    const QString first = dir.filePath(u"first.bin"_s);
    // 10245 bytes show as 10 KB; the five extra bytes make sure that a remainder is dropped.
    writeFile(first, QByteArray(10 * 1024 + 5, 'f'));
    a.form->transfer.setPeerHost(testAddress(2).toString());
    a.dialogs.queue({true, first, {}, {}});
    a.form->ui.Search->click();
    // The click returns when the send has ended, so what follows can be compared without waiting.
    a.form->ui.BSend->click();
    QVERIFY(a.dialogs.shown(ScriptedDialogs::Kind::Box).isEmpty());
    QVERIFY(gaugesAt(0, 0)); // at rest as soon as the send has ended
    a.form->transfer.T1Timer();
    // The report already tells 0 of 0 while the status line still tells the last send's 10 of 10.
    QCOMPARE(a.sentOnControl.last(), u"first.bin\r\n0\r\n0\r\n"_s);
    QCOMPARE(a.form->ui.LStatus->text(), u"Отправлено 10 КВ из 10 КВ."_s);
    QVERIFY(gaugesAt(0, 0));

    // Nobody listens there: the send fails while connecting.
    const QString second = dir.filePath(u"second.bin"_s);
    writeFile(second, QByteArray(500, 's'));
    a.form->transfer.setPeerHost(testAddress(3).toString());
    a.dialogs.queue({true, second, {}, {}});
    a.form->ui.Search->click();
    // Preparing the next file leaves the counters alone: they still hold the first send's 10245
    // bytes.
    QCOMPARE(a.form->transfer.FClient.SentSize(), 10 * 1024 + 5);
    bool tickWhileConnecting = false;
    // Fires while the click below waits inside the send, which is the only chance to look at it
    // while it is connecting.
    QTimer::singleShot(0, a.form.get(), [&] {
        // A refusal on loopback can come before this timer does. There is nothing to look at then,
        // and the check below is left out.
        if (!a.form->transfer.FClient.isBusy())
            return;
        tickWhileConnecting = true;
        a.form->transfer.T1Timer();
    });
    a.form->ui.BSend->click();
    QCOMPARE(a.dialogs.shown(ScriptedDialogs::Kind::Box).size(), 1);
    QCOMPARE(a.sentOnControl.last(), u"aborted"_s);
    // The notice is the last text, so the report made by the tick is the one before it.
    if (tickWhileConnecting) // the first send's counts are not this one's
        QCOMPARE(a.sentOnControl.at(a.sentOnControl.size() - 2), u"second.bin\r\n0\r\n0\r\n"_s);
    a.form->transfer.T1Timer();
    QCOMPARE(a.sentOnControl.last(), u"second.bin\r\n0\r\n0\r\n"_s);
    QCOMPARE(a.form->ui.LStatus->text(), u"Отправлено 10 КВ из 10 КВ."_s);
    QVERIFY(gaugesAt(0, 0));

    // A receiver that takes its bytes slowly: the counts climb below the total.
    QTcpServer slow;
    // A bare TCP server takes the place of a window here, because the test itself has to decide
    // how fast the bytes are read.
    QVERIFY(slow.listen(testAddress(4), 7777));
    const QString big = dir.filePath(u"big.bin"_s);
    // 48 MiB are 49152 KB, far more than goes out in one step, so ticks fall in between.
    writeFile(big, QByteArray(48 * 1024 * 1024, 'b'));
    a.form->transfer.setPeerHost(testAddress(4).toString());
    a.dialogs.queue({true, big, {}, {}});
    a.form->ui.Search->click();
    QSet<QString> seen;
    int reportsUnderWay = 0, gaugesUnderWay = 0;
    QPointer<QTcpSocket> peer;
    QTimer reader;
    // With an interval of 0 this runs again and again while the click waits inside the send. Each
    // pass makes one report and then takes at most 4 MiB, so at least 12 reads are needed for the
    // whole file.
    connect(&reader, &QTimer::timeout, this, [&] {
        if (!peer)
            peer = slow.nextPendingConnection();
        if (!peer)
            return;
        a.form->transfer.T1Timer();
        seen.insert(a.form->ui.LStatus->text());
        // Three lines each ended by CR LF split into four parts, the last one empty; the notice
        // "aborted" would give just one. The counts have to lie strictly between 0 and the total
        // to show a send under way.
        const QStringList report = a.sentOnControl.last().split(u"\r\n"_s);
        if (report.size() == 4 && report.at(0) == u"big.bin"_s && report.at(1).toInt() > 0 &&
            report.at(1).toInt() < report.at(2).toInt())
            ++reportsUnderWay;
        if (a.pr1.progress() > 0 && a.pr1.progress() < a.pr1.maxValue() &&
            a.form->ui.PR1->progress() == a.pr1.progress())
            ++gaugesUnderWay;
        peer->read(4 * 1024 * 1024);
        // The reply is due only when nothing is left to read and the sender has counted its last
        // byte as sent.
        if (peer->atEnd() &&
            a.form->transfer.FClient.SentSize() == a.form->transfer.FClient.TotalSize())
            peer->write("OK              ");
    });
    // Started before the click, since nothing after the click runs until the send is over.
    reader.start(0);
    a.form->ui.BSend->click();
    reader.stop();
    // The one box is that of the second send, which failed; this send has added none.
    QVERIFY(a.dialogs.shown(ScriptedDialogs::Kind::Box).size() == 1);
    // The two end states do not prove that the count climbed, so they are taken out before the
    // different texts are counted.
    seen.remove(u"Отправлено 0 КВ из 49152 КВ."_s);
    seen.remove(u"Отправлено 49152 КВ из 49152 КВ."_s);
    QVERIFY2(seen.size() >= 3, qPrintable(QStringList(seen.begin(), seen.end()).join(u", ")));
    QVERIFY(reportsUnderWay >= 3);
    QVERIFY(gaugesUnderWay >= 3);
    QVERIFY(gaugesAt(0, 0));
    a.form->transfer.T1Timer();
    // After a send this large the rule is the same as after the first one: the reports rest, and
    // the status line keeps the total.
    QCOMPARE(a.sentOnControl.last(), u"big.bin\r\n0\r\n0\r\n"_s);
    QCOMPARE(a.form->ui.LStatus->text(), u"Отправлено 49152 КВ из 49152 КВ."_s);
}

// A peer whose backlog is full leaves the send connecting; Stop ends it there, and the
// failure is told as any other: the notice, the box, the panel idle.
void TestFSForm::stopWhileConnecting() {
    // A plain socket is used because QTcpServer accepts waiting connections by itself and would
    // empty the backlog.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(7777);
    // Both calls turn host byte order into network order; toIPv4Address() gives the address in
    // host order.
    at.sin_addr.s_addr = htonl(testAddress(5).toIPv4Address());
    QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0);
    // Even with a backlog of 0 Linux lets a connection queue up, so the socket has to be filled
    // before the send tries.
    QVERIFY(::listen(fd, 0) == 0);
    // Connections nobody accepts fill the backlog; further attempts go unanswered.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // The sockets are held until the end of the test; one that was destroyed would give up its
    // attempt.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(testAddress(5), 7777);
    }

    Copy a(testAddress(1));
    TFSForm& f = *a.form;
    QTemporaryDir dir;
    writeFile(dir.filePath(u"f.bin"_s), "data"_ba);
    a.dialogs.queue({true, dir.filePath(u"f.bin"_s), {}, {}});
    f.ui.Search->click();
    f.transfer.setPeerHost(testAddress(5).toString());
    bool stoppedWhileConnecting = false;
    // Runs while the click below waits in the connecting phase, and presses Stop from there as a
    // user would.
    QTimer::singleShot(0, &f, [&] {
        // Busy with a total of 0 marks the time before any data goes out. That works only because
        // this copy has sent nothing before: an earlier send would have left its total behind.
        stoppedWhileConnecting = f.transfer.FClient.isBusy() && f.transfer.FClient.TotalSize() == 0;
        f.ui.BStop->click();
    });
    f.ui.BSend->click();
    QVERIFY(stoppedWhileConnecting);
    // The notice is the only text on the control link, since the links were not declared up and no
    // tick has run.
    QCOMPARE(a.sentOnControl, QStringList{u"aborted"_s});
    QCOMPARE(a.dialogs.shown(ScriptedDialogs::Kind::Box).size(), 1);
    // Nothing was delivered, so the log gets no line.
    QVERIFY(f.transfer.FileLog.isEmpty());
    QVERIFY(!f.transfer.SendStream);
    // The stopped file is no longer prepared: its stream is gone, browsing is open again, and
    // sending needs a new choice.
    QVERIFY(f.ui.Search->isEnabled());
    QVERIFY(!f.ui.BSend->isEnabled());
    QVERIFY(!f.ui.BStop->isEnabled());
}

QTEST_MAIN(TestFSForm)
#include "tst_fsform.moc"
