// Opening a document with the desktop's program: only where the desktop names one.
#include "core/desktop.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void knowsWhetherAProgramOpensTheGuide_data();
    void knowsWhetherAProgramOpensTheGuide();
};

void TestDesktop::knowsWhetherAProgramOpensTheGuide_data() {
    QTest::addColumn<QByteArray>("defaults"); // the user's mimeapps.list
    QTest::addColumn<bool>("program");        // an editor's desktop entry is installed
    QTest::addColumn<bool>("known");
    const QByteArray rtfEditor = "[Default Applications]\napplication/rtf=editor.desktop\n";
    // A stock desktop: nothing opens RTF.
    QTest::newRow("no program") << QByteArray() << false << false;
    QTest::newRow("a default program") << rtfEditor << true << true;
    // A default left behind by an editor that has since been removed.
    QTest::newRow("the default program removed") << rtfEditor << false << false;
}

void TestDesktop::knowsWhetherAProgramOpensTheGuide() {
    QFETCH(QByteArray, defaults);
    QFETCH(bool, program);
    QFETCH(bool, known);
    // A desktop of the test's own: its folders only, and no desktop environment's tools.
    QTemporaryDir home;
    const QDir top(home.path());
    // The system's file types stay known; its programs do not come along.
    const QString types = QStandardPaths::locate(QStandardPaths::GenericDataLocation, u"mime"_s,
                                                 QStandardPaths::LocateDirectory);
    QVERIFY(top.mkpath(u"system"_s));
    if (!types.isEmpty())
        QVERIFY(QFile::link(types, top.filePath(u"system/mime"_s)));
    const std::pair<const char*, QString> environment[] = {
        {"HOME", top.path()},
        {"XDG_CONFIG_HOME", top.filePath(u"config"_s)},
        {"XDG_DATA_HOME", top.filePath(u"data"_s)},
        {"XDG_CONFIG_DIRS", top.filePath(u"system"_s)},
        {"XDG_DATA_DIRS", top.filePath(u"system"_s)},
        {"XDG_CURRENT_DESKTOP", QString()},
        {"DESKTOP_SESSION", QString()},
        {"KDE_FULL_SESSION", QString()},
        {"GNOME_DESKTOP_SESSION_ID", QString()}};
    QList<std::pair<const char*, QByteArray>> saved;
    for (const auto& [name, value] : environment) {
        saved.append({name, qgetenv(name)});
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    const auto restore = qScopeGuard([&] {
        for (const auto& [name, value] : saved)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    });
    if (!defaults.isEmpty())
        QVERIFY(writeFile(top.filePath(u"config/mimeapps.list"_s), defaults));
    if (program)
        QVERIFY(writeFile(top.filePath(u"data/applications/editor.desktop"_s),
                          "[Desktop Entry]\nType=Application\nName=Editor\nExec=true %f\n"
                          "MimeType=application/rtf;\n"));
    const QString guide = top.filePath(u"Readme.rtf"_s);
    QVERIFY(writeFile(guide, "{\\rtf1 Guide\\par}"));

    QtDesktop desktop;
    QCOMPARE(desktop.hasProgramFor(guide), known);
    // Where nothing would open it, the desktop is not even asked to, and the caller learns so.
    if (!known)
        QVERIFY(!desktop.openDocument(guide));
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
