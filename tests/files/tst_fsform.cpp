// The file window: its controls, and its stream link: listening from creation, taking streams
// from the chat peer only, and moving a received stream into place.
#include "core/environment.h"
#include "core/error.h"
#include "core/gauge.h"
#include "core/guard.h"
#include "files/Unit1.h"
#include "net/connection.h"
#include "posterror.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One running copy: its folders, dialogs and file window, on one loopback address.
struct Copy {
    QTemporaryDir received;
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    Environment env;
    std::unique_ptr<TFSForm> form;

    explicit Copy(const QHostAddress& at) {
        env.bindAddress = at;
        env.receivedDir = received.path();
        env.dialogs = &dialogs;
        form = std::make_unique<TFSForm>(env, guard);
    }
};

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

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
};

void TestFSForm::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("enabled");
    auto row = [](const char* name, const char* parent, QRect r, const QString& caption,
                  const QString& hint, bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << r
                            << caption << hint << enabled;
    };
    row("GroupBox1", "TFSForm", {0, 0, 361, 145}, u"Отправка файла"_s, QString());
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
    row("GroupBox2", "TFSForm", {0, 146, 361, 127}, u"Получение файла"_s, QString());
    // LName's hint is never shown on hover.
    row("LName", "GroupBox2", {8, 16, 127, 13}, u"Получается файл ______"_s, QString());
    row("LSize2", "GroupBox2", {8, 32, 107, 13}, u"Размер файла _____"_s,
        u"Обратите внимание на размер файла, чем он больше, тем дольше Вы будете его получать."_s);
    row("LStatus2", "GroupBox2", {8, 48, 90, 13}, u"Получено__ из __"_s,
        u"Колличество полученых КиллоБайт ежесекундно обновляется."_s);
    row("PR2", "GroupBox2", {8, 62, 345, 17}, QString(), u"Процент полученной информации."_s);
    row("BSave", "GroupBox2", {8, 88, 75, 25}, u"Сохранить!"_s, u"Сохранить полученный файл."_s,
        false);
    row("SeeLog", "GroupBox2", {278, 88, 75, 25}, u"Список..."_s, QString());
}

void TestFSForm::controls() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(bool, enabled);
    Copy c(testAddress(1));
    auto* w = c.form->findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), place);
    const QVariant text = w->property("text");
    QCOMPARE(text.isValid() ? text.toString() : w->property("title").toString(), caption);
    QCOMPARE(w->toolTip(), hint);
    QCOMPARE(w->isEnabled(), enabled);
    if (auto* gauge = qobject_cast<Gauge*>(w)) {
        QCOMPARE(gauge->maxValue(), 99999);
        QCOMPARE(gauge->progress(), 0);
    }
}

void TestFSForm::sendsToThePeerWindow() {
    Copy a(testAddress(1)), b(testAddress(2));
    b.form->isChatPeer = [](const QHostAddress& from) {
        return net::sameHost(from, testAddress(1));
    };
    int events = 0;
    b.form->FServ.OnMSG = [&](StreamServer&, const QString& sFrom, QFile& strm) {
        ++events;
        QCOMPARE(sFrom, u"doc.txt"_s);
        QVERIFY(b.form->takeReceivedFile(strm));
    };
    a.form->setPeerHost(testAddress(2).toString());
    a.form->FClient.FromName = u"doc.txt"_s;
    QByteArray data = "contents"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    QCOMPARE(postError(a.form->FClient, stream), QString());
    QTRY_COMPARE(events, 1);

    const QString tmp = b.form->receivedFilePath();
    QFile f(tmp);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), data);
    f.close();
    QCOMPARE(modeOf(tmp), 0600);
    QCOMPARE(QDir(b.received.path()).entryList(QDir::Files), QStringList{u"strm.tmp"_s});

    // A second stream replaces the first.
    data = "second"_ba;
    stream.seek(0);
    QCOMPARE(postError(a.form->FClient, stream), QString());
    QTRY_COMPARE(events, 2);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), "second"_ba);
    f.close();

    b.form->deleteReceivedFile();
    QVERIFY(!QFile::exists(tmp));
    QVERIFY(a.dialogs.shown().isEmpty());
    QVERIFY(b.dialogs.shown().isEmpty());
}

void TestFSForm::takesStreamsOnlyFromTheChatPeer_data() {
    QTest::addColumn<QString>("chatPeer");
    QTest::addColumn<bool>("taken");
    QTest::newRow("not handed in yet") << QString() << false;
    QTest::newRow("someone else is the peer") << u"127.0.0.9"_s << false;
    QTest::newRow("the sender is the peer") << testAddress(1).toString() << true;
}

void TestFSForm::takesStreamsOnlyFromTheChatPeer() {
    QFETCH(QString, chatPeer);
    QFETCH(bool, taken);
    Copy a(testAddress(1)), b(testAddress(2));
    if (!chatPeer.isEmpty())
        b.form->isChatPeer = [chatPeer](const QHostAddress& from) {
            return net::sameHost(from, QHostAddress(chatPeer));
        };
    int events = 0;
    b.form->FServ.OnMSG = [&](StreamServer&, const QString&, QFile&) { ++events; };
    a.form->setPeerHost(testAddress(2).toString());
    QByteArray data = "x"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    QCOMPARE(postError(a.form->FClient, stream).isEmpty(), taken);
    QTRY_COMPARE(b.form->FServ.receptionCount(), 0);
    QCOMPARE(events, taken ? 1 : 0);
}

void TestFSForm::showsListenFailureOnce() {
    QTcpServer squatter;
    QVERIFY(squatter.listen(testAddress(1), 7777));
    Copy a(testAddress(1));
    QCOMPARE(a.dialogs.errors().size(), 1);
    QVERIFY2(a.dialogs.errors().first().contains(u"7777"_s),
             qPrintable(a.dialogs.errors().first()));
    QVERIFY(!a.form->FServ.isListening());
}

// The runtime folder is a small memory-backed filesystem on most desktops: a received file
// there would cost memory as large as itself and a big one would not fit at all. The program
// keeps its received-files folder in the folder for temporary files instead.
void TestFSForm::keepsReceivedFilesOnDisk() {
    QTemporaryDir root;
    QDir top(root.path());
    QVERIFY(top.mkdir(u"run"_s) && top.mkdir(u"tmp"_s) && top.mkdir(u"data"_s));
    QFile::setPermissions(top.filePath(u"run"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, top.filePath(u"run"_s));
    env.insert(u"TMPDIR"_s, top.filePath(u"tmp"_s));
    env.insert(u"XDG_DATA_HOME"_s, top.filePath(u"data"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(root.path());
    p.start(QStringLiteral(TOLCHAT_BINARY), {u"--bind"_s, testAddress(3).toString()});
    QVERIFY(p.waitForStarted());
    const auto stop = qScopeGuard([&] {
        p.kill();
        p.waitForFinished();
    });
    const QStringList pattern{u"tolchat-*"_s};
    QDir tmp(top.filePath(u"tmp"_s)), run(top.filePath(u"run"_s));
    QTRY_VERIFY(!tmp.entryList(pattern, QDir::Dirs).isEmpty() ||
                !run.entryList(pattern, QDir::Dirs).isEmpty());
    QCOMPARE(run.entryList(pattern, QDir::Dirs), QStringList());
    const QStringList made = tmp.entryList(pattern, QDir::Dirs);
    QCOMPARE(made.size(), 1);
    QCOMPARE(modeOf(tmp.filePath(made.first())), 0700);
}

QTEST_MAIN(TestFSForm)
#include "tst_fsform.moc"
