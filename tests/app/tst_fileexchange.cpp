// Two real copies exchanging files: prepare, send, the peer's panel following the reports,
// receipt, save and the log on both sides; a stopped or failed send told to both users.
#include "filesends.h"

#include "core/gauge.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QList<ScriptedDialogs::Shown> interruptedBoxes(const TestCopy& c) {
    QList<ScriptedDialogs::Shown> out;
    for (const auto& s : c.dialogs.shown(ScriptedDialogs::Kind::Box))
        if (s.text == u"Передача файла прервана!"_s && s.caption == u"Tolvex's Chat"_s &&
            s.buttons == Dialogs::Buttons::OkCancel && s.icon == Dialogs::Icon::None)
            out.append(s);
    return out;
}

// The receiving panel, as a receipt, a report or the notice leaves it.
QStringList panel(const TestCopy& c) {
    const Ui::TFSForm& ui = c.files().ui;
    return {ui.LName->text(), ui.LSize2->text(), ui.LStatus2->text()};
}

// The receiving panel at rest: the captions the window starts with.
const QStringList restingPanel{u"Получается файл ______"_s, u"Размер файла _____"_s,
                               u"Получено__ из __"_s};

// Counts the reports (and notices) a copy's file window is given, each still applied.
std::shared_ptr<int> countReports(TestCopy& c) {
    auto n = std::make_shared<int>(0);
    auto& hook = c.form().onFileReport;
    hook = [n, next = hook](const QString& text) {
        ++*n;
        next(text);
    };
    return n;
}

// Nothing shown under way: the receiving panel at rest and all four gauges empty.
bool atRest(const TestCopy& c) {
    const Ui::TFSForm& ui = c.files().ui;
    return panel(c) == restingPanel && ui.PR1->progress() == 0 && ui.PR2->progress() == 0 &&
           c.form().ui.pr1->progress() == 0 && c.form().ui.pr2->progress() == 0;
}

} // namespace

class TestFileExchange : public QObject {
    Q_OBJECT
private slots:
    void reportsBeforeAnySend();
    void sendsAndSavesAFile();
    void secondFileWaitsBesideAnUnsavedFirst();
    void receivedFileIsNoticedWhileTheUserIsElsewhere();
    void stopWhileSendingTellsBothSides();
    void failedSendTellsThePeerWhenItCan_data();
    void failedSendTellsThePeerWhenItCan();
    void progressDisplaysComeToRest_data();
    void progressDisplaysComeToRest();
};

// Each side reports every second once the links stand, 0 of 0 before any send: the peer's
// panel stays at rest, as the window starts.
void TestFileExchange::reportsBeforeAnySend() {
    TwoCopies t;
    QVERIFY(t.connect());
    auto aReports = countReports(t.a), bReports = countReports(t.b);
    QTRY_VERIFY(*aReports >= 1 && *bReports >= 1);
    for (TestCopy* c : {&t.a, &t.b}) {
        QCOMPARE(panel(*c), restingPanel);
        QCOMPARE(c->files().ui.PR2->maxValue(), 0);
        QCOMPARE(c->form().ui.pr2->maxValue(), 0);
        QVERIFY(c->dialogs.errors().isEmpty());
    }
    // A prepared file's name goes into the reports, but a prepared file is not one being
    // received.
    QTemporaryDir dir;
    writeFile(dir.filePath(u"plan.txt"_s), "x"_ba);
    t.b.dialogs.queue({true, dir.filePath(u"plan.txt"_s), {}, {}});
    t.b.files().ui.Search->click();
    const int before = *aReports;
    QTRY_VERIFY(*aReports >= before + 2);
    QCOMPARE(panel(t.a), restingPanel);
}

void TestFileExchange::sendsAndSavesAFile() {
    TwoCopies t;
    QVERIFY(t.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Отчёт.bin"_s);
    const QByteArray data = pattern(300 * 1024 + 77);
    writeFile(path, data);
    send(t.b, path);
    QVERIFY(interruptedBoxes(t.b).isEmpty());
    QCOMPARE(t.b.files().transfer.FileLog.size(), 1);
    QVERIFY2(t.b.files().transfer.FileLog.first().endsWith(u" SENT:     "_s + path),
             qPrintable(t.b.files().transfer.FileLog.first()));
    QVERIFY(t.b.files().ui.Search->isEnabled());
    QVERIFY(!t.b.files().ui.BSend->isEnabled());
    QVERIFY(!t.b.files().ui.BStop->isEnabled());

    // The receiver brings its window up with the file, then follows the sender's reports.
    TFSForm& a = t.a.files();
    QTRY_VERIFY(a.ui.BSave->isEnabled());
    QVERIFY(a.isVisible());
    QCOMPARE(readAll(a.transfer.receivedFilePath()), data);
    // The send is over: the sender's status line tells its counts, and nothing shows it as
    // still under way.
    QTRY_COMPARE(t.b.files().ui.LStatus->text(), u"Отправлено 300 КВ из 300 КВ."_s);
    QTRY_VERIFY(atRest(t.a));
    QVERIFY(atRest(t.b));

    const QString saved = dir.filePath(u"saved/copy.bin"_s);
    QVERIFY(QDir(dir.path()).mkdir(u"saved"_s));
    t.a.dialogs.queue({true, saved, {}, {}});
    a.ui.BSave->click();
    QCOMPARE(t.a.dialogs.shown(ScriptedDialogs::Kind::Save).first().prompt, u"Отчёт.bin"_s);
    QCOMPARE(readAll(saved), data);
    QVERIFY(!a.ui.BSave->isEnabled());
    QCOMPARE(a.transfer.FileLog.size(), 1);
    QVERIFY2(a.transfer.FileLog.first().endsWith(u" RECEIVED: "_s + saved),
             qPrintable(a.transfer.FileLog.first()));
    QVERIFY(t.a.dialogs.errors().isEmpty());
    QVERIFY(t.b.dialogs.errors().isEmpty());
}

void TestFileExchange::secondFileWaitsBesideAnUnsavedFirst() {
    TwoCopies t;
    QVERIFY(t.connect());
    QTemporaryDir dir;
    writeFile(dir.filePath(u"one.txt"_s), "first"_ba);
    writeFile(dir.filePath(u"two.txt"_s), "second, longer"_ba);
    send(t.b, dir.filePath(u"one.txt"_s));
    QTRY_COMPARE(readAll(t.a.files().transfer.receivedFilePath()), "first"_ba);
    send(t.b, dir.filePath(u"two.txt"_s));
    QTRY_COMPARE(readAll(t.a.files().transfer.receivedFilePath()), "second, longer"_ba);
    QCOMPARE(t.a.files().transfer.proposedSaveName(), u"two.txt"_s);
    const QList<FileTransfer::Kept>& kept = t.a.files().transfer.keptFiles();
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept.at(0).name, u"one.txt"_s);
    QCOMPARE(readAll(kept.at(0).file), "first"_ba);
    QCOMPARE(t.a.files().ui.Received->topLevelItemCount(), 2);
    QCOMPARE(QDir(t.a.received.path()).entryList(QDir::Files).size(), 2);
    QCOMPARE(t.b.files().transfer.FileLog.size(), 2);
}

// Stop during the data: the sender's box, the notice, and the peer's box over a panel that
// says so.
void TestFileExchange::receivedFileIsNoticedWhileTheUserIsElsewhere() {
    TwoCopies t;
    QVERIFY(t.connect());
    QTemporaryDir dir;
    writeFile(dir.filePath(u"Смета на май.xls"_s), "data"_ba);
    t.a.form().show();
    t.b.form().show();
    t.b.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.b.form()));
    send(t.b, dir.filePath(u"Смета на май.xls"_s));
    QTRY_VERIFY(t.a.files().ui.BSave->isEnabled());
    QCOMPARE(
        t.a.desktop.notices,
        (QList<FakeDesktop::Notice>{{t.b.address.toString(), u"Получен файл Смета на май.xls"_s}}));
    // Besides the window coming up with the file, marked as wanting attention.
    QVERIFY(t.a.files().isVisible());
    QCOMPARE(t.a.desktop.alerts, QList<QWidget*>{&t.a.files()});

    // Shown already, it is marked again and the keyboard stays in the other program; an
    // activation asked for would show within this wait.
    t.b.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.b.form()));
    writeFile(dir.filePath(u"Смета на июнь.xls"_s), "more data"_ba);
    send(t.b, dir.filePath(u"Смета на июнь.xls"_s));
    QTRY_COMPARE(t.a.files().transfer.proposedSaveName(), u"Смета на июнь.xls"_s);
    QCOMPARE(t.a.desktop.alerts, (QList<QWidget*>{&t.a.files(), &t.a.files()}));
    QVERIFY(!QTest::qWaitFor([&] { return QApplication::activeWindow() != &t.b.form(); }, 300));

    // Not while the user is in the copy: the window comes forward, unmarked, unnoticed.
    t.a.files().hide();
    t.a.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&t.a.form()));
    t.a.desktop.notices.clear();
    t.a.desktop.alerts.clear();
    writeFile(dir.filePath(u"Смета на июль.xls"_s), "yet more data"_ba);
    send(t.b, dir.filePath(u"Смета на июль.xls"_s));
    QTRY_COMPARE(t.a.files().transfer.proposedSaveName(), u"Смета на июль.xls"_s);
    QTRY_COMPARE(QApplication::activeWindow(), &t.a.files());
    QCOMPARE(t.a.desktop.notices, QList<FakeDesktop::Notice>());
    QCOMPARE(t.a.desktop.alerts, QList<QWidget*>());
}

void TestFileExchange::stopWhileSendingTellsBothSides() {
    TwoCopies t;
    QVERIFY(t.connect());
    // No report may run into the notice on the wire.
    t.a.files().transfer.T1.setEnabled(false);
    t.b.files().transfer.T1.setEnabled(false);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"big.bin"_s);
    writeFile(path, QByteArray(64 * 1024 * 1024, 'b'));
    TFSForm& b = t.b.files();
    bool stopped = false;
    connect(&b.transfer.FClient, &StreamClient::packetSent, this, [&] {
        if (!stopped) {
            stopped = true;
            QVERIFY(b.ui.BStop->isEnabled());
            b.ui.BStop->click();
            // Idle at once, while the send is still winding down; but until it has ended
            // no second file is opened.
            QVERIFY(b.ui.Search->isEnabled());
            QVERIFY(!b.ui.BSend->isEnabled());
            QVERIFY(!b.ui.BStop->isEnabled());
            b.ui.Search->click();
            QCOMPARE(t.b.dialogs.shown(ScriptedDialogs::Kind::Open).size(), 1);
            QVERIFY(!b.transfer.SendStream);
        }
    });
    QStringList panelAtBox;
    int progressAtBox = -1;
    t.a.dialogs.onShow = [&](const ScriptedDialogs::Shown&) {
        panelAtBox = panel(t.a);
        progressAtBox = int(t.a.files().ui.PR2->progress() + t.a.form().ui.pr2->progress());
    };
    send(t.b, path);
    QVERIFY(stopped);
    QCOMPARE(interruptedBoxes(t.b).size(), 1);
    QVERIFY(b.transfer.FileLog.isEmpty());
    QVERIFY(!b.transfer.SendStream);
    QVERIFY(b.ui.Search->isEnabled());
    QVERIFY(!b.ui.BSend->isEnabled());
    QVERIFY(!b.ui.BStop->isEnabled());
    QVERIFY(b.transfer.FClient.SentSize() < b.transfer.FClient.TotalSize());

    QTRY_COMPARE(interruptedBoxes(t.a).size(), 1);
    QCOMPARE(panelAtBox, (QStringList{u"Передача прервана"_s, u"---"_s, u"----"_s}));
    QCOMPARE(progressAtBox, 0);
    QTRY_COMPARE(t.a.files().transfer.FServ.receptionCount(), 0);
    QVERIFY(!QFile::exists(t.a.files().transfer.receivedFilePath()));
    QVERIFY(t.a.dialogs.errors().isEmpty());
    QVERIFY(t.b.dialogs.errors().isEmpty());
}

void TestFileExchange::failedSendTellsThePeerWhenItCan_data() {
    QTest::addColumn<bool>("linked");
    QTest::newRow("links up, the peer's file port closed") << true;
    QTest::newRow("no control connection: the notice is dropped") << false;
}

void TestFileExchange::failedSendTellsThePeerWhenItCan() {
    QFETCH(bool, linked);
    TwoCopies t;
    if (linked) {
        QVERIFY(t.connect());
        t.a.files().transfer.T1.setEnabled(false);
        t.b.files().transfer.T1.setEnabled(false);
    }
    t.a.files().transfer.FServ.close();
    t.b.files().transfer.setPeerHost(t.a.address.toString());
    QTemporaryDir dir;
    writeFile(dir.filePath(u"f.txt"_s), "data"_ba);
    send(t.b, dir.filePath(u"f.txt"_s));
    QCOMPARE(interruptedBoxes(t.b).size(), 1);
    QVERIFY(t.b.files().transfer.FileLog.isEmpty());
    QVERIFY(t.b.files().ui.Search->isEnabled());
    QVERIFY(!t.b.files().ui.BStop->isEnabled());
    QVERIFY(t.b.dialogs.errors().isEmpty());
    if (linked)
        QTRY_COMPARE(interruptedBoxes(t.a).size(), 1);
    else
        QVERIFY(t.a.dialogs.shown().isEmpty());
}

void TestFileExchange::progressDisplaysComeToRest_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("finished") << u"finished"_s;
    QTest::newRow("stopped") << u"stopped"_s;
    QTest::newRow("failed: the receiver goes") << u"failed"_s;
    QTest::newRow("links dropped during the send, then stopped") << u"dropped"_s;
}

// However a send ends, and through a disconnect and a reconnect, neither copy goes on
// showing a file under way: no "Получается файл" and no part-filled gauge left behind.
void TestFileExchange::progressDisplaysComeToRest() {
    QFETCH(QString, end);
    TwoCopies t;
    QVERIFY(t.connect());
    auto aReports = countReports(t.a), bReports = countReports(t.b);
    bool shownUnderWay = false;
    auto& hook = t.a.form().onFileReport;
    hook = [&, next = hook](const QString& text) {
        next(text);
        shownUnderWay =
            shownUnderWay || (t.a.files().ui.PR2->progress() > 0 &&
                              t.a.files().ui.LName->text() == u"Получается файл big.bin"_s);
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(u"big.bin"_s);
    writeFile(path, QByteArray(64 * 1024 * 1024, 'b'));
    TFSForm& b = t.b.files();
    bool midway = false, restedAtTheDrop = false;
    connect(&b.transfer.FClient, &StreamClient::packetSent, this, [&] {
        if (midway || b.transfer.FClient.SentSize() == b.transfer.FClient.TotalSize())
            return;
        midway = true;
        // A tick while the data goes out: the peer shows the send under way.
        b.transfer.T1Timer();
        (void)QTest::qWaitFor([&] { return shownUnderWay; }, 5000); // checked below
        if (end == u"stopped"_s)
            b.ui.BStop->click();
        if (end == u"failed"_s)
            t.a.files().transfer.FServ.close();
        if (end == u"dropped"_s) {
            t.b.form().ui.SpeedButton2->click();
            // No report follows now, and any still on its way is not shown: the receiver's
            // displays rest at once.
            restedAtTheDrop = QTest::qWaitFor(
                [&] { return t.a.links().ServerSocket.connectionCount() == 0 && atRest(t.a); },
                5000);
            b.ui.BStop->click();
        }
    });
    send(t.b, path);
    QVERIFY(midway);
    QVERIFY(shownUnderWay);
    if (end == u"dropped"_s)
        QVERIFY(restedAtTheDrop);
    if (end != u"dropped"_s) {
        QTRY_VERIFY(atRest(t.a));
        QTRY_VERIFY(atRest(t.b));
        t.b.form().ui.SpeedButton2->click();
    }
    QTRY_COMPARE(t.a.links().ServerSocket.connectionCount(), 0);
    QTRY_VERIFY(atRest(t.a));
    QVERIFY(atRest(t.b));

    QVERIFY(TwoCopies::dial(t.b, t.a));
    // Two reports each way after the reconnect: the first may be under way as it stood.
    const int a0 = *aReports, b0 = *bReports;
    QTRY_VERIFY(*aReports >= a0 + 2 && *bReports >= b0 + 2);
    QVERIFY(atRest(t.a));
    QVERIFY(atRest(t.b));
}

QTEST_MAIN(TestFileExchange)
#include "tst_fileexchange.moc"
