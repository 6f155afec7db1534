#include "app/main.h"

#include "app/controlrouter.h"
#include "app/editmenus.h"
#include "app/hinthook.h"
#include "app/phraselist.h"
#include "app/textchat.h"
#include "core/windowplace.h"
#include "net/connection.h"
#include "pranks/controldispatch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainterPath>
#include <QRegion>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kMemo1Height = 115;
constexpr int kMemo2Height = 109;
constexpr int kMaxNestedControlMessages = 32;

// Gives a piece of the tennis court a colour of the window's palette as its background.
void fill(QWidget* w, QPalette::ColorRole role) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, w->window()->palette().color(role));
    w->setPalette(pal);
}

} // namespace

TChatForm::TChatForm(Environment& env, Guard& guard, QWidget* parent)
    : QWidget(parent), links(guard, env.bindAddress, this), Timer1(guard, 25, this),
      Shivering(guard, 500, this), env_(env), guard_(guard) {
    ui.setupUi(this);
    finishForm();
    centreOnScreen(*this, size() + QSize(kFrameWidth, kFrameHeight));

    links.setView({ui.FileListenItem, ui.Startbtn, ui.ST, ui.prt, ui.StatusBar1->text(), ui.Memo2});
    links.hooks.sticksReset = [this] { FormCreate(ui.Panel1); };
    sticks = new SticksGame(
        {ui.Startbtn, ui.OKBtn, StickButtons, ui.Label3, stickPicture, takenPicture}, guard_,
        *env_.dialogs, [this](const QString& text) { links.sendControl(text); },
        [this] {
            BallDY = 1;
            BallDX = 1;
        },
        this);
    controlRouter_ = std::make_unique<ControlRouter>(*this);
    buildChat();
    wire();
    // The set-up reads the editors' laid-out heights, so lay them out now, before the
    // window is shown.
    layout()->setGeometry(rect());
    ui.Splitter1->refresh();
    FormCreate(this);
}

TChatForm::~TChatForm() = default;

// What main.ui cannot say: a font by its pixel size, colours taken from the palette of the
// moment, the editors' first share of the height, and the pictures the sticks swap.
void TChatForm::finishForm() {
    QFont f(u"Liberation Sans"_s);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(10);
    setFont(f);

    ui.Memo2->setBackgroundRole(QPalette::Window);
    {
        QPalette pal = ui.Memo2->palette();
        pal.setColor(QPalette::Base, palette().color(QPalette::Window));
        ui.Memo2->setPalette(pal);
    }
    ui.Splitter1->setSizes({kMemo1Height, kMemo2Height});

    fill(ui.Brd1, QPalette::Mid);
    fill(ui.Brd2, QPalette::Mid);
    fill(ui.Ball, QPalette::Highlight);

    // Every stick shares these two pictures; the sticks reset puts the first on them.
    stickPicture = QPixmap(u":/glyphs/stick.svg"_s);
    takenPicture = QPixmap(u":/glyphs/stick-taken.svg"_s);
    static_assert(sticks::StickCount == 21, "main.ui holds the sticks b1 .. b21");
    StickButtons = {ui.b1,  ui.b2,  ui.b3,  ui.b4,  ui.b5,  ui.b6,  ui.b7,
                    ui.b8,  ui.b9,  ui.b10, ui.b11, ui.b12, ui.b13, ui.b14,
                    ui.b15, ui.b16, ui.b17, ui.b18, ui.b19, ui.b20, ui.b21};
}

void TChatForm::buildChat() {
    windows.watch(this);
    phrases = std::make_unique<PhraseList>(PhraseList::View{ui.lst, ui.Memo1, ui.Panel1, ui.JPan},
                                           env_, guard_);
    chat = std::make_unique<TextChat>(
        TextChat::View{ui.Memo1, ui.Memo2, ui.HLight, ui.grpEach}, guard_,
        [this](const QString& text) { links.sendChat(text); }, [this] { windows.bringToFront(); });
    menus =
        std::make_unique<EditMenus>(EditMenus::View{ui.Memo1, ui.Memo2}, *phrases, *chat, guard_);
    links.ClientSocket.onRead = [this] { chat->ClientSocketRead(links.ClientSocket); };
    links.ServerSocket.onClientRead = [this](net::Connection* c) {
        chat->ServerSocketClientRead(c);
    };
    // The window opens ready for typing: a key meant for the chat must not land on the
    // wait box, where a space would end the connection.
    ui.Memo1->setFocus();
}

void TChatForm::wire() {
    connect(ui.SpeedButton1, &QToolButton::clicked, this,
            guard_.wrap([this] { links.FileConnectItemClick(); }));
    connect(ui.SpeedButton2, &QToolButton::clicked, this,
            guard_.wrap([this] { links.Disconnect1Click(); }));
    connect(ui.prt, &QToolButton::clicked, this, guard_.wrap([this] { links.prtClick(); }));
    connect(ui.SpeedButton4, &QToolButton::clicked, this,
            guard_.wrap([this] { SpeedButton4Click(); }));
    connect(ui.SpeedButton3, &QToolButton::clicked, this, guard_.wrap([this] {
        if (SpeedButton3Click)
            SpeedButton3Click();
    }));
    // The sockets run their events under the guard already.
    links.RCSock.onRead = [this] { RCSockRead(); };
    links.RSSock.onClientRead = [this](net::Connection* c) { RSSockClientRead(c); };
}

void TChatForm::RCSockRead() {
    controlMessage(links.RCSock.receiveText());
}

void TChatForm::RSSockClientRead(net::Connection* connection) {
    controlMessage(connection->receiveText());
}

void TChatForm::controlMessage(const QString& text) {
    // A box opened for one message (a result, an error) keeps the message loop turning, and
    // the next message is handled inside it. A peer that keeps sending while the boxes stay
    // open must not nest them until the stack runs out; no real exchange comes anywhere near
    // this depth. A failed message's error box is shown in here, so that it counts too.
    if (nestedControlMessages_ >= kMaxNestedControlMessages)
        return; // already taken off the socket: dropped
    ++nestedControlMessages_;
    guard_([&] { DispatchControlMessage(text, *controlRouter_); });
    --nestedControlMessages_;
}

bool TChatForm::pranksRefused() const {
    return phrases->contains(u"NoJokes"_s);
}

void TChatForm::DrawOnScreen(int) {}

void TChatForm::ChangeCursor(int) {}

void TChatForm::fileReportArrived(const QString& text) {
    if (onFileReport)
        onFileReport(text);
}

int TChatForm::grpIndex() const {
    return ui.grpCommand->isChecked() ? 1 : 0;
}

void TChatForm::FormCreate(QObject* sender) {
    if (sender != ui.Panel1)
        firstTimeSetUp();
    sticks->reset();
}

void TChatForm::firstTimeSetUp() {
    // Each step is guarded on its own: later steps are needed whatever failed before.
    guard_([this] { links.FileListenItemClick(); });
    guard_([this] { phrases->loadWords(); });
    guard_([this] { setMinimumHeight(2 * ui.Memo1->height() + 140 - kFrameHeight); });
    guard_([this] {
        QPainterPath path;
        const QRectF r(0, 0, ui.Ball->width(), ui.Ball->height());
        path.addRoundedRect(r, (ui.Ball->width() - 1) / 2.0, (ui.Ball->height() - 1) / 2.0);
        ui.Ball->setMask(QRegion(path.toFillPolygon().toPolygon()));
    });
    guard_([this] {
        for (Gauge* g : {ui.pr1, ui.pr2}) {
            const QRect r = g->geometry();
            g->setParent(ui.StatusBar1);
            g->setGeometry(r);
            g->show();
        }
    });
}

void TChatForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        guard_([this] { FormShow(); });
    }
}

void TChatForm::FormShow() {
    QApplication::instance()->installEventFilter(new HintHook(this));
    ShakeStep = 1;
}

void TChatForm::closeEvent(QCloseEvent* event) {
    guard_([this] { FormClose(); });
    QWidget::closeEvent(event);
}

void TChatForm::FormClose() {
    if (deleteReceivedFile)
        deleteReceivedFile();
}

void TChatForm::SpeedButton4Click() {
    // Nothing is reported when the guide is missing or nothing opens it.
    env_.desktop->openDocument(env_.inWorkDir(u"Readme.rtf"_s));
}
