#include "app/main.h"

#include "app/arrivalnotices.h"
#include "app/controlrouter.h"
#include "app/editmenus.h"
#include "app/guidewindow.h"
#include "app/hinthook.h"
#include "app/phraselist.h"
#include "app/textchat.h"
#include "assets/prerendered.h"
#include "control/capabilitychannel.h"
#include "control/controldispatch.h"
#include "core/enterpress.h"
#include "core/windowplace.h"
#include "net/connection.h"
#include "net/tennissend.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPainterPath>
#include <QRegion>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int Memo1Height = 115;
constexpr int Memo2Height = 109;
constexpr int MaxNestedControlMessages = 32;

// Gives a piece of the tennis court a colour of the window's palette as its background.
void fill(QWidget* w, QPalette::ColorRole role) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, w->window()->palette().color(role));
    w->setPalette(pal);
}

} // namespace

TChatForm::TChatForm(Environment& env, Guard& guard, QWidget* parent)
    : QWidget(parent), links(guard, env.bindAddress, this), windows(*env.desktop), env_(env),
      guard_(guard) {
    // Before the controls exist, which take it as they are made: set on the finished form, it
    // would go down to each of them again, and the default font would have been loaded for
    // nothing.
    setFont(formFont());
    ui.setupUi(this);
    // The picture number's label names the field, and the text inside it, where the focus goes.
    ui.s->edit()->setAccessibleName(ui.JLabel1->text());
    finishForm();
    centreOnScreen(*this, size() + QSize(FrameWidth, FrameHeight));

    links.setView({ui.FileListenItem, ui.Startbtn, ui.ST, ui.prt, ui.StatusBar1->text(), ui.Memo2});
    links.hooks.sticksReset = [this] { FormCreate(ui.Panel1); };
    sticks = new SticksGame(
        {ui.Startbtn, ui.OKBtn, StickButtons, ui.Label3, stickPicture, takenPicture}, guard_,
        *env_.dialogs, [this](const QString& text) { links.sendControl(text); },
        [this] { tennis->resetBallSteps(); }, this);
    buildTennis();
    buildChannel();
    // The controls placed directly on the window. Qt nests the editors in the splitter and
    // their text in a viewport, and the splitter's handle and the viewports set cursors of
    // their own, so they are named too.
    pranks = new Pranks(
        {this,
         {ui.Bevel1, ui.Splitter1, ui.Splitter1->handle(1), ui.Panel1, ui.StatusBar1, ui.Memo1,
          ui.Memo1->viewport(), ui.Memo2, ui.Memo2->viewport(), ui.lst},
         {ui.j1, ui.j2, ui.j3, ui.j4, ui.j5, ui.j6, ui.j7, ui.j8, ui.j9},
         ui.s,
         ui.prv},
        guard_, *env_.dialogs, *env_.desktop,
        [this](const QString& text) { links.sendControl(text); },
        [this](const QString& phrase) { return phrases->contains(phrase); }, this);
    controlRouter_ = std::make_unique<ControlRouter>(
        *sticks, *pranks, [this](const QString& text) { fileReportArrived(text); });
    buildChat();
    wire();
    // The set-up reads the editors' laid-out heights, so lay them out now, before the
    // window is shown.
    layout()->setGeometry(rect());
    ui.Splitter1->refresh();
    FormCreate(this);
}

TChatForm::~TChatForm() = default;

QString TChatForm::peerLabel() const {
    if (!links.ServerRole && !links.PeerName.isEmpty())
        return net::hostText(links.PeerName);
    QHostAddress peer = links.chatPeerAddress();
    if (peer.isNull())
        peer = links.lastPeerAddress(); // a file may come after the chat has ended
    return net::addressText(peer);
}

// What main.ui cannot say: a font by its pixel size.
QFont TChatForm::formFont() {
    QFont f(u"Liberation Sans"_s);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(10);
    return f;
}

// What main.ui cannot say either: colours taken from the palette of the moment, the editors'
// first share of the height, and the pictures.
void TChatForm::finishForm() {
    ui.Memo2->setBackgroundRole(QPalette::Window);
    {
        QPalette pal = ui.Memo2->palette();
        pal.setColor(QPalette::Base, palette().color(QPalette::Window));
        ui.Memo2->setPalette(pal);
    }
    ui.Splitter1->setSizes({Memo1Height, Memo2Height});

    fill(ui.Brd1, QPalette::Mid);
    fill(ui.Brd2, QPalette::Mid);
    fill(ui.Ball, QPalette::Highlight);

    // The pictures are drawn from their SVGs when the program is built: the form would parse
    // the SVGs here, which cost a good part of the start.
    setWindowIcon(prerendered::programIcon());
    const auto glyph = [](const char16_t* name) {
        return prerendered::picture(u":/glyphs/"_s + QString::fromUtf16(name));
    };
    ui.SpeedButton1->setGlyph(glyph(u"connect.svg"));
    ui.SpeedButton2->setGlyph(glyph(u"disconnect.svg"));
    ui.SpeedButton3->setGlyph(glyph(u"files.svg"));
    ui.ST->setGlyph(glyph(u"tennis.svg"));
    // Every stick shares these two pictures; the sticks reset puts the first on them.
    stickPicture = glyph(u"stick.svg");
    takenPicture = glyph(u"stick-taken.svg");
    ui.Startbtn->setGlyph(stickPicture);
    ui.OKBtn->setGlyph(takenPicture);
    ui.j1->setIcon(QIcon(prerendered::picture(u":/jpan/j1.svg"_s)));
    ui.j2->setIcon(QIcon(prerendered::picture(u":/jpan/j2.svg"_s)));
    ui.j3->setIcon(QIcon(prerendered::picture(u":/jpan/j3.svg"_s)));
    for (QToolButton* j : {ui.j1, ui.j2, ui.j3, ui.j4, ui.j5, ui.j6, ui.j7, ui.j8, ui.j9})
        pressOnEnter(j);
    static_assert(sticks::StickCount == 21, "main.ui holds the sticks b1 .. b21");
    StickButtons = {ui.b1,  ui.b2,  ui.b3,  ui.b4,  ui.b5,  ui.b6,  ui.b7,
                    ui.b8,  ui.b9,  ui.b10, ui.b11, ui.b12, ui.b13, ui.b14,
                    ui.b15, ui.b16, ui.b17, ui.b18, ui.b19, ui.b20, ui.b21};
}

void TChatForm::buildTennis() {
    keys.watch(this);
    tennis = new TennisGame(
        {ui.TPan, ui.Rct, ui.Brd1, ui.Brd2, ui.Ball, ui.SC, ui.CC, ui.ST, ui.SToT}, guard_, keys,
        [this](bool tennisHost, const QString& text) { links.sendTennis(tennisHost, text); }, this);
    links.hooks.stopTennis = [this] { tennis->linkLost(); };
    links.TSSock.onClientConnect = [this](net::Connection*) { tennis->TSSockClientConnect(); };
    links.TSSock.onClientDisconnect = [this](net::Connection*) {
        // The connection that goes is still in the list.
        tennis->TSSockClientDisconnect(links.TSSock.connectionCount() <= 1);
    };
    links.TSSock.onClientRead = [this](net::Connection* c) {
        tennis->TSSockClientRead(c->receiveText(TennisGame::MaxRead));
    };
    links.TCSock.onConnect = [this] { tennis->TCSockConnect(); };
    links.TCSock.onDisconnect = [this] { tennis->TCSockDisconnect(); };
    links.TCSock.onError = [this](int& code) { tennis->TCSockError(code); };
    links.TCSock.onRead = [this] {
        tennis->TCSockRead(links.TCSock.receiveText(TennisGame::MaxRead));
    };
}

void TChatForm::buildChannel() {
    channel = new CapabilityChannel(guard_, hello::ours(), this);
    channel->close = [this](net::Connection* c) {
        if (links.ChannelServer.holds(c))
            links.ChannelServer.drop(c);
        else if (links.ChannelClient.connection() == c)
            links.ChannelClient.close();
    };
    channel->onAgreed = [this] {
        const QString release = channel->peer().release;
        links.setPeerKind(release.isEmpty() ? u"Tolchat"_s : u"Tolchat "_s + release);
    };
    // Whatever the channel did, the classic links go on as with a classic peer.
    channel->onLost = [this] {
        if (!links.peerKind().isEmpty())
            links.setPeerKind(ChatLinks::classicPeer());
    };
    links.hooks.endChannel = [this] { channel->end(); };
    links.ChannelServer.onClientConnect = [this](net::Connection* c) {
        channel->start(c, CapabilityChannel::Side::Listener);
    };
    links.ChannelServer.onClientRead = [this](net::Connection* c) { channel->read(c); };
    links.ChannelServer.onClientDisconnect = [this](net::Connection* c) { channel->end(c); };
    links.ChannelClient.onConnect = [this] { channel->start(links.ChannelClient.connection()); };
    links.ChannelClient.onRead = [this] { channel->read(links.ChannelClient.connection()); };
    links.ChannelClient.onDisconnect = [this] { channel->end(); };
}

void TChatForm::buildChat() {
    windows.watch(this);
    phrases = std::make_unique<PhraseList>(PhraseList::View{ui.lst, ui.Memo1, ui.Panel1, ui.JPan},
                                           env_, guard_);
    // Until the connection's next state takes its place.
    phrases->onNotice = [this](const QString& s) { ui.StatusBar1->text()->setText(s); };
    chat = std::make_unique<TextChat>(
        TextChat::View{ui.Memo1, ui.Memo2, ui.HLight, ui.grpEach}, guard_,
        [this](const QString& text) { links.sendChat(text); }, [this] { windows.bringToFront(); });
    menus = std::make_unique<EditMenus>(EditMenus::View{ui.Memo1, ui.Memo2, ui.lst}, *phrases,
                                        *chat, guard_);
    notices = std::make_unique<ArrivalNotices>(
        *env_.desktop, [this] { return windows.holdsActiveWindow(); },
        [this] { return peerLabel(); });
    chat->onReceived = [this](const QString& text) { notices->textArrived(text); };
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
    // A box opened for one message (a result) keeps the message loop turning, and the next
    // message is handled inside it. A peer that keeps sending while the boxes stay open must
    // not nest them until the stack runs out; no real exchange comes anywhere near this
    // depth. Errors do not nest: one raised while the error box stands joins that box.
    if (nestedControlMessages_ >= MaxNestedControlMessages)
        return; // already taken off the socket: dropped
    ++nestedControlMessages_;
    guard_([&] { DispatchControlMessage(text, *controlRouter_); });
    --nestedControlMessages_;
}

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
    // Words.txt after the first frame, which never shows the list (ChatCopy runs
    // finishLoading then).
    phrases->loadWordsLater();
    guard_([this] { setMinimumHeight(2 * ui.Memo1->height() + 140 - FrameHeight); });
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
    pranks->ShakeStep = 1;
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
    if (env_.desktop->openDocument(env_.readme))
        return;
    // A guide missing from its place, or no program for RTF (a stock desktop has none): the
    // same guide, built into the program, in a window of its own.
    if (!guide)
        guide = new GuideWindow(this);
    guide->present();
}
