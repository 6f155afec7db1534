// One copy's pranks on real widgets: the panel's sends and preview, and what each prank does,
// with the screen and the pointer recorded.
#include "assets/assetsinit.h"
#include "core/error.h"
#include "core/guard.h"
#include "core/numberfield.h"
#include "pranks/pranks.h"
#include "support/fakedesktop.h"
#include "support/scripteddialogs.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A window with a control on it, a panel holding the picture panel's controls and a button of
// its own, and the pranks driving them.
struct Window {
    QWidget form;
    QSplitter* splitter = new QSplitter(Qt::Vertical, &form);
    QWidget* panel = new QWidget(&form);
    QToolButton* inPanel = new QToolButton(panel); // not placed on the window itself
    std::array<QAbstractButton*, 9> j{};
    NumberField* s = new NumberField(0, 8, 0, panel);
    QLabel* prv = new QLabel(panel);

    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    FakeDesktop desktop;
    QStringList sent;
    QStringList phrases;
    QString noConnection; // when set, every send fails with it
    std::unique_ptr<Pranks> pranks;

    Window() {
        new QWidget(splitter);
        new QWidget(splitter);
        for (auto*& b : j)
            b = new QToolButton(panel);
        pranks = std::make_unique<Pranks>(
            Pranks::View{&form, {splitter, splitter->handle(1), panel}, j, s, prv}, guard, dialogs,
            desktop,
            [this](const QString& text) {
                if (!noConnection.isEmpty())
                    throw Error(noConnection);
                sent << text;
            },
            [this](const QString& phrase) {
                return phrases.contains(phrase, Qt::CaseInsensitive);
            });
    }

    // As the dispatch calls a prank: under the guard of the read.
    void receive(const std::function<void()>& prank) { guard(prank); }
    QImage picture(int index) const { return pranks->glst.item(index).picture.toImage(); }
};

// What the scatter must draw after seeding the generator with `seed`: y before x each time.
QList<QPoint> placesFrom(quint32 seed, QSize screen) {
    QRandomGenerator g(seed);
    QList<QPoint> places;
    for (int n = 0; n < 101; ++n) {
        const int y = screen.height() > 32 ? int(g.bounded(screen.height() - 32)) : 0;
        const int x = screen.width() > 32 ? int(g.bounded(screen.width() - 32)) : 0;
        places.append({x, y});
    }
    return places;
}

} // namespace

class TestPranks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { initAssets(); }

    void buttonsSend_data();
    void buttonsSend();
    void sendWithoutConnectionShowsTheError();
    void preview_data();
    void preview();
    void scatter_data();
    void scatter();
    void randomPicturesComeFromTheCopysGenerator();
    void cursor_data();
    void cursor();
    void secondCursorReplacesTheFirst();
    void shakeAlternatesUntilSwitchedOff();
    void refusal_data();
    void refusal();
};

void TestPranks::buttonsSend_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("focusLeft"); // the field lost the focus before the click
    QTest::addColumn<QString>("sent");
    for (int n = 1; n <= 9; ++n)
        QTest::addRow("j%d at 5", n) << n << u"5"_s << false << u"~%1"_s.arg(n) + u"5"_s;
    QTest::newRow("j1 at 8") << 1 << u"8"_s << false << u"~18"_s;
    QTest::newRow("j2 at 0") << 2 << u"0"_s << false << u"~20"_s;
    QTest::newRow("12 typed") << 1 << u"12"_s << false << u"~112"_s;
    QTest::newRow("-3 typed") << 1 << u"-3"_s << false << u"~1-3"_s;
    QTest::newRow("12 typed, focus left") << 1 << u"12"_s << true << u"~18"_s;
    QTest::newRow("no number") << 3 << u"abc"_s << false << u"~30"_s;
    QTest::newRow("empty") << 3 << QString() << false << u"~30"_s;
}

void TestPranks::buttonsSend() {
    QFETCH(int, button);
    QFETCH(QString, typed);
    QFETCH(bool, focusLeft);
    QFETCH(QString, sent);
    Window w;
    w.s->edit()->setText(typed);
    if (focusLeft) {
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(w.s->edit(), &out);
    }
    w.dialogs.clear(); // a typed number outside the list has shown its preview's error
    w.j[button - 1]->click();
    QCOMPARE(w.sent, QStringList{sent});
    QVERIFY(w.dialogs.shown().isEmpty());
    QVERIFY(w.desktop.drawings.isEmpty());
}

void TestPranks::sendWithoutConnectionShowsTheError() {
    Window w;
    w.noConnection = u"Нет соединения с собеседником."_s;
    w.j[0]->click();
    QCOMPARE(w.dialogs.errors(), QStringList{u"Нет соединения с собеседником."_s});
}

void TestPranks::preview_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("shown"); // the picture in the preview; -1: an empty picture
    QTest::addColumn<QString>("error");
    QTest::newRow("0") << u"0"_s << 0 << QString();
    QTest::newRow("p2, small") << u"1"_s << 1 << QString();
    QTest::newRow("p4, two sizes") << u"3"_s << 3 << QString();
    QTest::newRow("8") << u"8"_s << 8 << QString();
    QTest::newRow("no number") << u"x"_s << 0 << QString();
    QTest::newRow("bitmap p0") << u"9"_s << -1 << QString();
    QTest::newRow("bitmap p11") << u"10"_s << -1 << QString();
    QTest::newRow("12") << u"12"_s << 4
                        << u"Индекс списка картинок вне допустимого диапазона (12)"_s;
    QTest::newRow("-1") << u"-1"_s << 4
                        << u"Индекс списка картинок вне допустимого диапазона (-1)"_s;
}

void TestPranks::preview() {
    QFETCH(QString, typed);
    QFETCH(int, shown);
    QFETCH(QString, error);
    Window w;
    QVERIFY(w.prv->pixmap().isNull()); // nothing before the field first changes
    w.s->edit()->setText(u"4"_s);
    w.s->edit()->setText(typed);
    if (shown < 0)
        QVERIFY(w.prv->pixmap().isNull());
    else
        QCOMPARE(w.prv->pixmap().toImage(), w.picture(shown));
    QCOMPARE(w.dialogs.errors(), error.isEmpty() ? QStringList() : QStringList{error});
}

void TestPranks::scatter_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("p1") << 0 << QSize(1024, 768) << 34'567'890u;
    QTest::newRow("p4") << 3 << QSize(1920, 1080) << 0u;
    QTest::newRow("p9, wide screen") << 8 << QSize(3840, 600) << 86'399'999u;
    QTest::newRow("bitmap p0") << 9 << QSize(1024, 768) << 12u;
    QTest::newRow("bitmap p11") << 10 << QSize(800, 600) << 5u;
    QTest::newRow("screen barely larger") << 1 << QSize(40, 33) << 77u;
    QTest::newRow("screen smaller") << 1 << QSize(20, 20) << 77u;
}

void TestPranks::scatter() {
    QFETCH(int, index);
    QFETCH(QSize, screen);
    QFETCH(quint32, seed);
    Window w;
    w.desktop.screen = screen;
    w.pranks->timeOfDay = [seed] { return seed; };
    w.receive([&] { w.pranks->DrawOnScreen(index); });

    QCOMPARE(w.desktop.drawings.size(), 1);
    const FakeDesktop::Drawing& d = w.desktop.drawings.first();
    QCOMPARE(d.picture.toImage(), w.picture(index));
    QCOMPARE(d.places, placesFrom(seed, screen));
    // A whole icon on the screen wherever it lands.
    const QRect allowed(0, 0, qMax(1, screen.width() - 32), qMax(1, screen.height() - 32));
    for (QPoint at : d.places)
        QVERIFY2(allowed.contains(at), qPrintable(u"%1,%2"_s.arg(at.x()).arg(at.y())));
    QVERIFY(w.dialogs.shown().isEmpty());
}

void TestPranks::randomPicturesComeFromTheCopysGenerator() {
    Window w;
    w.pranks->timeOfDay = [] { return 4242u; };
    // From a fixed state until the first scatter ...
    QRandomGenerator fixed;
    for (int n = 0; n < 50; ++n)
        QCOMPARE(w.pranks->random(8), int(fixed.bounded(8)));
    // ... and from the scatter's seed on, behind its 202 draws.
    w.receive([&] { w.pranks->DrawOnScreen(0); });
    QRandomGenerator seeded(4242u);
    for (int n = 0; n < 202; ++n)
        seeded.bounded(736); // either side of the screen less 32: any bound draws once
    QSet<int> seen;
    for (int n = 0; n < 200; ++n) {
        const int index = w.pranks->random(8);
        QCOMPARE(index, int(seeded.bounded(8)));
        seen.insert(index);
    }
    QCOMPARE(seen, (QSet<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

void TestPranks::cursor_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("installed"); // otherwise "Cursor not loaded"
    for (int index = 0; index <= 8; ++index)
        QTest::addRow("p%d", index + 1) << index << true;
    QTest::newRow("bitmap p0") << 9 << false;
    QTest::newRow("bitmap p11") << 10 << false;
}

void TestPranks::cursor() {
    QFETCH(int, index);
    QFETCH(bool, installed);
    Window w;
    w.receive([&] { w.pranks->ChangeCursor(index); });
    if (installed) {
        QVERIFY(w.dialogs.shown().isEmpty());
        for (QWidget* on :
             std::initializer_list<QWidget*>{&w.form, w.splitter, w.splitter->handle(1), w.panel})
            QCOMPARE(on->cursor().pixmap().toImage(), w.picture(index));
        // The splitter's handle no longer shows its sizing cursor.
        QCOMPARE(w.splitter->handle(1)->cursor().shape(), Qt::BitmapCursor);
        // Controls inside a panel keep their own setting.
        QVERIFY(!w.inPanel->testAttribute(Qt::WA_SetCursor));
    } else {
        QCOMPARE(w.dialogs.plainMessages(), QStringList{u"Cursor not loaded"_s});
        QVERIFY(!w.form.testAttribute(Qt::WA_SetCursor));
        QCOMPARE(w.splitter->handle(1)->cursor().shape(), Qt::SplitVCursor);
    }
}

void TestPranks::secondCursorReplacesTheFirst() {
    Window w;
    const QImage first = w.picture(0);
    w.receive([&] { w.pranks->ChangeCursor(0); });
    w.receive([&] { w.pranks->ChangeCursor(6); });
    QCOMPARE(w.form.cursor().pixmap().toImage(), w.picture(6));
    QCOMPARE(w.panel->cursor().pixmap().toImage(), w.picture(6));
    // A bitmap changes nothing.
    w.receive([&] { w.pranks->ChangeCursor(9); });
    QCOMPARE(w.form.cursor().pixmap().toImage(), w.picture(6));
    // The list keeps its pictures: the first can be installed and scattered again.
    QCOMPARE(w.picture(0), first);
    w.receive([&] { w.pranks->ChangeCursor(0); });
    QCOMPARE(w.form.cursor().pixmap().toImage(), first);
    w.receive([&] { w.pranks->DrawOnScreen(0); });
    QCOMPARE(w.desktop.drawings.last().picture.toImage(), first);
}

void TestPranks::shakeAlternatesUntilSwitchedOff() {
    Window w;
    w.desktop.pointer = QPoint(300, 200);
    QVERIFY(!w.pranks->Shivering.isEnabled());
    w.receive([&] { w.pranks->toggleShivering(); });
    QVERIFY(w.pranks->Shivering.isEnabled());
    // Up and left first, then back, on top of wherever the user puts the pointer.
    QTRY_VERIFY(w.desktop.moves.size() >= 2);
    QCOMPARE(w.desktop.moves.mid(0, 2), (QList<QPoint>{{299, 199}, {300, 200}}));
    w.desktop.pointer = QPoint(10, 10);
    QTRY_VERIFY(w.desktop.moves.size() >= 3);
    QCOMPARE(w.desktop.moves.at(2), QPoint(9, 9));
    w.receive([&] { w.pranks->toggleShivering(); });
    QVERIFY(!w.pranks->Shivering.isEnabled());
    QVERIFY(w.dialogs.shown().isEmpty());
}

void TestPranks::refusal_data() {
    QTest::addColumn<QStringList>("phrases");
    QTest::addColumn<bool>("refused");
    QTest::newRow("none") << QStringList{u"Привет"_s} << false;
    QTest::newRow("NoJokes") << QStringList{u"Привет"_s, u"NoJokes"_s} << true;
    QTest::newRow("nojokes") << QStringList{u"nojokes"_s} << true;
    QTest::newRow("not whole") << QStringList{u"NoJokes!"_s, u"No Jokes"_s} << false;
}

void TestPranks::refusal() {
    QFETCH(QStringList, phrases);
    QFETCH(bool, refused);
    Window w;
    w.phrases = phrases;
    QCOMPARE(w.pranks->pranksRefused(), refused);
}

QTEST_MAIN(TestPranks)
#include "tst_pranks.moc"
