// The control router built from one copy's own parts: each kind of text reaches the part that
// owns it, and nothing else.
#include "twocopies.h"

#include "app/controlrouter.h"
#include "control/controldispatch.h"

#include <QListWidget>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// One digit per board button follows "@S", 1 for a latched one. observe() rebuilds the same 21
// digits from StickButtons, so the "board" row expects this text back without its prefix.
const QString Board = u"@S110000000000000000000"_s;
const QString Report = u"a.txt\r\n1\r\n2\r\n"_s;

// The state of every part the router reaches, as lines.
QStringList observe(const TestCopy& c, const QStringList& reports) {
    const TChatForm& f = c.form();
    QStringList out;
    // The sign is the disabled button, so routes() has to enable it before the text is dispatched.
    if (!f.ui.Startbtn->isEnabled())
        out << u"game started by the peer"_s;
    QString pressed;
    for (SpeedButton* b : f.StickButtons)
        pressed += b->isLatched() ? u'1' : u'0';
    // A board with all 21 buttons released adds no line, so rows that leave it alone need not
    // mention it.
    if (pressed != QString(21, u'0'))
        out << u"board "_s + pressed;
    // A drawing carries no index, so it is matched by its pixels against the pranks' pictures. Two
    // equal pictures in glst would give two lines for one drawing.
    for (const FakeDesktop::Drawing& d : c.desktop.drawings)
        for (int n = 0; n < f.pranks->glst.count(); ++n)
            if (d.picture.toImage() == f.pranks->glst.item(n).picture.toImage())
                out << u"scatter %1"_s.arg(n);
    if (f.testAttribute(Qt::WA_SetCursor))
        out << u"picture cursor"_s;
    if (f.pranks->Shivering.isEnabled())
        out << u"shaking"_s;
    for (const QString& text : c.dialogs.plainMessages())
        out << u"box: "_s + text;
    for (const QString& text : c.dialogs.errors())
        out << u"error: "_s + text;
    for (const QString& text : reports)
        out << u"report: "_s + text;
    return out;
}

} // namespace

class TestControlRouter : public QObject {
    Q_OBJECT
private slots:
    void routes_data();
    void routes();
};

void TestControlRouter::routes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("noJokes"); // the phrase list holds "NoJokes"
    QTest::addColumn<QStringList>("observed");

    // A default-constructed QRandomGenerator starts from the same fixed seed each time, so this is
    // the first number below 8 it yields. The "~1" row passes only if the picture scattered has
    // that same index.
    const QString random = QString::number(QRandomGenerator().bounded(8));
    QTest::newRow("@IsStarted") << u"@IsStarted"_s << false
                                << QStringList{u"game started by the peer"_s};
    QTest::newRow("@Victory") << u"@Victory"_s << false << QStringList{u"box: Победа!"_s};
    QTest::newRow("board") << Board << false << QStringList{u"board 110000000000000000000"_s};
    QTest::newRow("~15") << u"~15"_s << false << QStringList{u"scatter 5"_s};
    QTest::newRow("~1") << u"~1"_s << false << QStringList{u"scatter "_s + random};
    QTest::newRow("~24") << u"~24"_s << false << QStringList{u"picture cursor"_s};
    QTest::newRow("~3") << u"~3"_s << false << QStringList{u"shaking"_s};
    QTest::newRow("report") << Report << false << QStringList{u"report: "_s + Report};
    QTest::newRow("aborted") << u"aborted"_s << false << QStringList{u"report: aborted"_s};
    // With "NoJokes" in the list, scatter and cursor leave no trace, not even a box or an error,
    // while "~3" below still shakes the form.
    QTest::newRow("~15 refused") << u"~15"_s << true << QStringList();
    QTest::newRow("~24 refused") << u"~24"_s << true << QStringList();
    QTest::newRow("~3 not refused") << u"~3"_s << true << QStringList{u"shaking"_s};
    QTest::newRow("game not refused")
        << u"@IsStarted"_s << true << QStringList{u"game started by the peer"_s};
}

void TestControlRouter::routes() {
    QFETCH(QString, text);
    QFETCH(bool, noJokes);
    QFETCH(QStringList, observed);
    TestCopy c(1);
    TChatForm& f = c.form();
    if (noJokes)
        f.ui.lst->addItem(u"NoJokes"_s);
    f.ui.Startbtn->setEnabled(true); // as when a chat has come up
    QStringList reports;
    ControlRouter router(*f.sticks, *f.pranks, [&](const QString& report) { reports << report; });
    c.copy->guard([&] { DispatchControlMessage(text, router); });
    // The whole list is compared, so a text that also reached a second part fails by its extra
    // line.
    QCOMPARE(observe(c, reports), observed);
}

QTEST_MAIN(TestControlRouter)
#include "tst_controlrouter.moc"
