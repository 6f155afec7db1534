// Received files kept until saved: the paths a peer's names may take under a folder, and
// "Сохранить все..." writing them there, folders as folders, never outside it.
#include "core/environment.h"
#include "core/guard.h"
#include "files/Unit1.h"
#include "files/peername.h"
#include "hostilenames.h"
#include "support/filehelpers.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"

#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Copy {
    QTemporaryDir received, data;
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    Environment env;
    std::unique_ptr<TFSForm> form;
    bool folders = true;
    int made = 0;

    Copy() {
        env.bindAddress = testAddress(1);
        env.receivedDir = received.path();
        env.dataDir = data.path();
        env.dialogs = &dialogs;
        form = std::make_unique<TFSForm>(env, guard);
        form->transfer.flashMs = 0;
        form->transfer.peerSendsFolders = [this] { return folders; };
    }
    // A stream as the server hands it over: a file of its own in the received folder.
    void receive(const QString& name, const QByteArray& bytes) {
        const QString first = received.filePath(u"strm-%1.part"_s.arg(++made));
        QFile strm(first);
        QVERIFY(strm.open(QIODevice::ReadWrite));
        strm.write(bytes);
        strm.seek(0);
        guard([&] { form->transfer.FServMSG(name, strm); });
        // What the handler did not take goes, as the server has it.
        if (strm.fileName() == first)
            strm.remove();
    }
};

// Every file under `dir`, as paths relative to it, sorted.
QStringList tree(const QString& dir) {
    QStringList all;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        all.append(QDir(dir).relativeFilePath(it.next()));
    all.sort();
    return all;
}

} // namespace

class TestReceivedFiles : public QObject {
    Q_OBJECT
private slots:
    void relativePath_data();
    void relativePath();
    void saveAllWritesTheTree();
    void takenNameAsksOnceForTheBatch_data();
    void takenNameAsksOnceForTheBatch();
    void classicNamesGoFlat();
    void hostileNamesStayInside_data();
    void hostileNamesStayInside();
    void linkInTheFolderIsNotFollowed();
    void filesInARowShareOneFlash();
    void longListTakesRowsTogether();
};

void TestReceivedFiles::relativePath_data() {
    addHostilePathRows();
}

void TestReceivedFiles::relativePath() {
    QFETCH(QString, sent);
    QFETCH(QString, kept);
    QCOMPARE(peername::relativePath(sent), kept);
    // However it comes out, it stays below the folder it is put under.
    const QString placed = peername::placeUnder(sent, true, u"без имени"_s);
    QVERIFY(!placed.isEmpty());
    QVERIFY(!placed.startsWith(u'/'));
    QVERIFY(!placed.split(u'/').contains(u".."_s));
    QVERIFY(!QDir::cleanPath(u"top/"_s + placed).startsWith(u".."_s));
    QVERIFY(QDir::cleanPath(u"top/"_s + placed).startsWith(u"top/"_s));
}

void TestReceivedFiles::saveAllWritesTheTree() {
    Copy c;
    QTemporaryDir out;
    c.receive(u"tree/a.txt"_s, "alpha"_ba);
    c.receive(u"tree/sub/b.txt"_s, "beta"_ba);
    c.receive(u"c.txt"_s, "gamma"_ba);
    QCOMPARE(c.form->ui.Received->topLevelItemCount(), 3);
    QCOMPARE(c.form->ui.Received->topLevelItem(1)->text(0), u"tree/sub/b.txt"_s);
    QVERIFY(c.form->ui.BSaveAll->isEnabled());
    c.dialogs.queueInput(out.path());
    c.form->ui.BSaveAll->click();
    QCOMPARE(tree(out.path()), (QStringList{u"c.txt"_s, u"tree/a.txt"_s, u"tree/sub/b.txt"_s}));
    QCOMPARE(readAll(out.filePath(u"tree/sub/b.txt"_s)), "beta"_ba);
    QCOMPARE(readAll(out.filePath(u"c.txt"_s)), "gamma"_ba);
    QCOMPARE(c.form->transfer.FileLog.size(), 3);
    QVERIFY(c.form->transfer.FileLog.at(1).endsWith(u" RECEIVED: "_s +
                                                    out.filePath(u"tree/sub/b.txt"_s)));
    QVERIFY(c.form->transfer.keptFiles().isEmpty());
    QCOMPARE(c.form->ui.Received->topLevelItemCount(), 0);
    QVERIFY(!c.form->ui.BSave->isEnabled());
    QVERIFY(!c.form->ui.BSaveAll->isEnabled());
    QVERIFY(QDir(c.received.path()).entryList(QDir::Files).isEmpty());
    QVERIFY(c.dialogs.errors().isEmpty());
}

void TestReceivedFiles::takenNameAsksOnceForTheBatch_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("atC");
    QTest::addColumn<QByteArray>("atA");
    QTest::addColumn<int>("left");
    QTest::newRow("replace") << u"0"_s << QStringList{u"c.txt"_s, u"new.txt"_s, u"tree/a.txt"_s}
                             << "gamma"_ba
                             << "alpha"_ba << 0;
    QTest::newRow("keep both") << u"1"_s
                               << QStringList{u"c (2).txt"_s, u"c.txt"_s, u"new.txt"_s,
                                              u"tree/a (2).txt"_s, u"tree/a.txt"_s}
                               << "old c"_ba
                               << "old a"_ba << 0;
    QTest::newRow("skip") << u"2"_s << QStringList{u"c.txt"_s, u"new.txt"_s, u"tree/a.txt"_s}
                          << "old c"_ba
                          << "old a"_ba << 2;
}

void TestReceivedFiles::takenNameAsksOnceForTheBatch() {
    QFETCH(QString, answer);
    QFETCH(QStringList, files);
    QFETCH(QByteArray, atC);
    QFETCH(QByteArray, atA);
    QFETCH(int, left);
    Copy c;
    QTemporaryDir out;
    QVERIFY(QDir(out.path()).mkpath(u"tree"_s));
    writeFile(out.filePath(u"c.txt"_s), "old c"_ba);
    writeFile(out.filePath(u"tree/a.txt"_s), "old a"_ba);
    c.receive(u"tree/a.txt"_s, "alpha"_ba);
    c.receive(u"new.txt"_s, "new"_ba);
    c.receive(u"c.txt"_s, "gamma"_ba);
    c.dialogs.queueInput(out.path());
    c.dialogs.queueInput(answer);
    c.form->ui.BSaveAll->click();
    const QList<ScriptedDialogs::Shown> asked = c.dialogs.shown(ScriptedDialogs::Kind::Choice);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().text, u"«tree/a.txt» уже есть в папке. Как быть с ним и с другими "
                                 u"файлами, чьи имена уже заняты?"_s);
    QCOMPARE(asked.first().prompt, u"Заменить\nСохранить оба\nПропустить"_s);
    QCOMPARE(tree(out.path()), files);
    QCOMPARE(readAll(out.filePath(u"c.txt"_s)), atC);
    QCOMPARE(readAll(out.filePath(u"tree/a.txt"_s)), atA);
    QCOMPARE(readAll(out.filePath(u"new.txt"_s)), "new"_ba);
    if (answer == u"1"_s)
        QCOMPARE(readAll(out.filePath(u"c (2).txt"_s)), "gamma"_ba);
    // What was skipped waits to be saved still.
    QCOMPARE(c.form->transfer.keptFiles().size(), left);
    QCOMPARE(c.form->ui.BSaveAll->isEnabled(), left > 0);
}

// A peer that sends no folders: a slash in its name is no folder, as one file's never was.
void TestReceivedFiles::classicNamesGoFlat() {
    Copy c;
    c.folders = false;
    QTemporaryDir out;
    c.receive(u"tree/a.txt"_s, "alpha"_ba);
    c.receive(u"..\\b.txt"_s, "beta"_ba);
    QCOMPARE(c.form->ui.Received->topLevelItem(0)->text(0), u"a.txt"_s);
    c.dialogs.queueInput(out.path());
    c.form->ui.BSaveAll->click();
    QCOMPARE(tree(out.path()), (QStringList{u"a.txt"_s, u"b.txt"_s}));
}

void TestReceivedFiles::hostileNamesStayInside_data() {
    addHostilePathRows();
}

// Whatever the name, the file lands below the chosen folder, and nothing else is written.
void TestReceivedFiles::hostileNamesStayInside() {
    QFETCH(QString, sent);
    QFETCH(QString, kept);
    Copy c;
    QTemporaryDir top;
    const QString chosen = top.filePath(u"a/b/chosen"_s);
    QVERIFY(QDir().mkpath(chosen));
    c.receive(sent, "payload"_ba);
    QCOMPARE(c.form->transfer.keptFiles().size(), 1);
    c.dialogs.queueInput(chosen);
    c.form->ui.BSaveAll->click();
    QVERIFY2(c.dialogs.errors().isEmpty(), qPrintable(c.dialogs.errors().join(u'\n')));
    const QStringList written = tree(top.path());
    QCOMPARE(written.size(), 1);
    QVERIFY2(written.first().startsWith(u"a/b/chosen/"_s), qPrintable(written.first()));
    if (!kept.isEmpty())
        QCOMPARE(written.first(), u"a/b/chosen/"_s + kept);
    else
        QVERIFY2(!written.first().mid(11).contains(u'/'), qPrintable(written.first()));
    QCOMPARE(readAll(top.filePath(written.first())), "payload"_ba);
}

// A folder in the chosen one that leads elsewhere is not written through.
void TestReceivedFiles::linkInTheFolderIsNotFollowed() {
    Copy c;
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath(u"chosen"_s));
    QVERIFY(QDir(top.path()).mkpath(u"elsewhere"_s));
    QVERIFY(QFile::link(top.filePath(u"elsewhere"_s), top.filePath(u"chosen/sub"_s)));
    c.receive(u"sub/x.txt"_s, "x"_ba);
    c.dialogs.queueInput(top.filePath(u"chosen"_s));
    c.form->ui.BSaveAll->click();
    QVERIFY(QDir(top.filePath(u"elsewhere"_s)).isEmpty());
    QCOMPARE(readAll(top.filePath(u"chosen/x.txt"_s)), "x"_ba);
}

// Files that come while the name is lit are kept at once, and the name stays lit until the
// first flash ends: none waits out a pause of its own.
void TestReceivedFiles::filesInARowShareOneFlash() {
    Copy c;
    c.form->transfer.flashMs = 50;
    QLabel* name = c.form->ui.LName;
    const QColor plain = name->palette().color(QPalette::Window);
    bool litAfterNested = false;
    qsizetype keptInside = 0;
    QTimer::singleShot(0, c.form.get(), [&] {
        c.receive(u"2.txt"_s, "2"_ba);
        c.receive(u"3.txt"_s, "3"_ba);
        keptInside = c.form->transfer.keptFiles().size();
        litAfterNested =
            name->autoFillBackground() && name->palette().color(QPalette::Window) != plain;
    });
    c.receive(u"1.txt"_s, "1"_ba);
    QCOMPARE(keptInside, 3);
    QVERIFY(litAfterNested);
    QCOMPARE(name->text(), u"Получен файл 3.txt"_s);
    QVERIFY(!name->autoFillBackground());
    QCOMPARE(name->palette().color(QPalette::Window), plain);
}

// Past `liveRows` the list takes new rows together, a moment later; saving or dropping a file
// whose row has not come yet takes the right row away, and the rows stay in the files' order.
void TestReceivedFiles::longListTakesRowsTogether() {
    Copy c;
    QTreeWidget* list = c.form->ui.Received;
    c.form->transfer.liveRows = 2;
    for (int i = 1; i <= 5; ++i)
        c.receive(u"%1.txt"_s.arg(i), QByteArray::number(i));
    QCOMPARE(c.form->transfer.keptFiles().size(), 5);
    QCOMPARE(list->topLevelItemCount(), 2);
    QTRY_COMPARE(list->topLevelItemCount(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(list->topLevelItem(i)->text(0), u"%1.txt"_s.arg(i + 1));

    // Saved before its row came: the newest goes, row and all.
    c.receive(u"6.txt"_s, "6"_ba);
    QCOMPARE(list->topLevelItemCount(), 5);
    QTemporaryDir out;
    c.dialogs.queueInput(out.filePath(u"six.txt"_s));
    c.form->ui.BSave->click();
    QCOMPARE(readAll(out.filePath(u"six.txt"_s)), "6"_ba);
    QCOMPARE(c.form->transfer.keptFiles().size(), 5);
    QCOMPARE(list->topLevelItemCount(), 5);
    QCOMPARE(list->topLevelItem(4)->text(0), u"5.txt"_s);
    QVERIFY(!QTest::qWaitFor([&] { return list->topLevelItemCount() != 5; }, 200));

    // Dropped with rows still to come: none comes after.
    c.receive(u"7.txt"_s, "7"_ba);
    c.form->transfer.deleteReceivedFile();
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(!QTest::qWaitFor([&] { return list->topLevelItemCount() > 0; }, 200));
}

QTEST_MAIN(TestReceivedFiles)
#include "tst_receivedfiles.moc"
