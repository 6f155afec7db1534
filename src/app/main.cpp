#include "app/main.h"

#include "app/controlrouter.h"
#include "app/editmenus.h"
#include "app/hinthook.h"
#include "app/phraselist.h"
#include "app/statusbar.h"
#include "app/textchat.h"
#include "core/groupframe.h"
#include "core/numberfield.h"
#include "core/windowplace.h"
#include "net/connection.h"
#include "pranks/controldispatch.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegion>
#include <QSplitter>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The window's client area at its designed outer size of 400 by 400.
constexpr int kClientWidth = 392;
constexpr int kClientHeight = 373;
constexpr int kPanel1Height = 124;
constexpr int kMemo1Height = 115;
constexpr int kMemo2Height = 109;
constexpr int kMaxNestedControlMessages = 32;

const QColor kTeal(0, 128, 128);

SpeedButton* speedButton(QWidget* parent, QRect geometry, const QString& caption,
                         const QString& hint) {
    auto* b = new SpeedButton(parent);
    b->setGeometry(geometry);
    b->setText(caption);
    b->setToolTip(hint);
    return b;
}

QPixmap glyph(const QString& name) {
    return QPixmap(u":/glyphs/"_s + name);
}

QFont bold(QFont f) {
    f.setBold(true);
    return f;
}

} // namespace

TChatForm::TChatForm(Environment& env, Guard& guard, QWidget* parent)
    : QWidget(parent), links(guard, env.bindAddress, this), Timer1(guard, 25, this),
      Shivering(guard, 500, this), env_(env), guard_(guard) {
    setWindowTitle(u"Tolvex's Chat"_s);
    setWindowIcon(QIcon(u":/icon/tolchat.svg"_s));
    QFont f(u"Liberation Sans"_s);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(10);
    setFont(f);
    setAutoFillBackground(true);
    resize(kClientWidth, kClientHeight);
    setMinimumSize(400 - kFrameWidth, 400 - kFrameHeight);
    centreOnScreen(*this, {kClientWidth + kFrameWidth, kClientHeight + kFrameHeight});

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setFixedHeight(2);
    column->addWidget(Bevel1);
    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(kPanel1Height);
    column->addWidget(Panel1);

    buildCommandBar();
    buildTennisCourt();
    buildPrankPanel();
    buildEditors();
    column->addWidget(Splitter1, 1);
    column->addWidget(StatusBar1);

    links.setView({FileListenItem, Startbtn, ST, prt, statusText, Memo2});
    links.hooks.sticksReset = [this] { FormCreate(Panel1); };
    sticks = new SticksGame(
        {Startbtn, OKBtn, StickButtons, Label3, stickPicture, takenPicture}, guard_, *env_.dialogs,
        [this](const QString& text) { links.sendControl(text); },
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
    Splitter1->refresh();
    FormCreate(this);
}

TChatForm::~TChatForm() = default;

void TChatForm::buildCommandBar() {
    FileListenItem = new QCheckBox(u"Ждать"_s, Panel1);
    FileListenItem->setGeometry(1, 6, 54, 17);
    FileListenItem->setToolTip(u"Ждать подключения."_s);
    FileListenItem->setChecked(true);

    SpeedButton1 = speedButton(Panel1, {56, 0, 109, 22}, u"Подключиться"_s,
                               u"Подключиться к удалённому чату."_s);
    SpeedButton1->setGlyph(glyph(u"connect.svg"_s));
    SpeedButton2 = speedButton(Panel1, {166, 0, 89, 22}, u"Разорвать"_s,
                               u"Разорвать соединение с удалённым чатом."_s);
    SpeedButton2->setGlyph(glyph(u"disconnect.svg"_s));
    SpeedButton4 = speedButton(Panel1, {2, 23, 40, 25}, u"???"_s, QString());
    SpeedButton3 = speedButton(Panel1, {43, 23, 134, 25}, u"Обмен файлами"_s,
                               u"Спрятать/Показать окно обмена файлами."_s);
    SpeedButton3->setGlyph(glyph(u"files.svg"_s));
    prt = speedButton(Panel1, {178, 23, 77, 25}, u"Сменить порт"_s,
                      u"Смена порта. Необходима лишь в случае занятости  портов по умолчанию."_s);

    HLight = new QRadioButton(u"Подсвечивать полученный текст"_s, Panel1);
    HLight->setGeometry(8, 48, 190, 17);
    HLight->setToolTip(
        u"При получении сообщений окно будет подсвечиваться цветом выделения. Удобно, когда "
        u"общение носит пассивный характер, или когда боишься пропустить что-то срочное."_s);

    grp = new GroupFrame(u"Как отправлять текст"_s, Panel1);
    grp->setGeometry(0, 64, 257, 33);
    grp->setToolTip(u"Tolvex's Chat может отправлять каждую строчку после нажатия ENTER, или "
                    u"отправлять выделенный текст по Вашей команде."_s);
    grpEach = new QRadioButton(u"Каждую строчку"_s, grp);
    grpCommand = new QRadioButton(u"Только по команде"_s, grp);
    grpEach->setGeometry(8, 12, 120, 17);
    grpCommand->setGeometry(132, 12, 120, 17);
    grpEach->setChecked(true);

    stickPicture = glyph(u"stick.svg"_s);
    takenPicture = glyph(u"stick-taken.svg"_s);

    Label3 = new QLabel(u"Можно брать 1, 2 или 3 палочки. Проиграл взявший последнюю."_s, Panel1);
    Label3->setGeometry(56, 97, 168, 26);
    Label3->setWordWrap(true);

    Startbtn = speedButton(Panel1, {0, 96, 53, 28}, u"Старт"_s,
                           u"Начать игру в палочки. Кто первый начнёт - тот первый ходит."_s);
    Startbtn->setGlyph(stickPicture);
    for (int n = 1; n <= sticks::StickCount; ++n) {
        auto* b = new SpeedButton(Panel1);
        b->setObjectName(u"b%1"_s.arg(n));
        b->setGeometry(54 + 8 * (n - 1), 96, 9, 28);
        b->setGroupIndex(n);
        b->setGlyph(stickPicture);
        b->setAutoFillBackground(true); // flat but not transparent: Label3 lies beneath
        b->setEnabled(false);
        StickButtons[n - 1] = b;
    }
    OKBtn = speedButton(Panel1, {224, 96, 31, 28}, u"OK"_s,
                        u"Если вы не хотите нажимать все три кнопки, тогда нажмите эту!"_s);
    OKBtn->setGlyph(takenPicture);
    for (SpeedButton* b : {Startbtn, OKBtn}) {
        b->setFont(bold(font()));
        QPalette pal = b->palette();
        // Teal only while enabled: a disabled button must look disabled.
        pal.setColor(QPalette::Active, QPalette::ButtonText, kTeal);
        pal.setColor(QPalette::Inactive, QPalette::ButtonText, kTeal);
        b->setPalette(pal);
        b->setEnabled(false);
    }
    ST = speedButton(Panel1, {256, 96, 136, 28}, u"Играть в теннис"_s, u"Сыграть в теннис."_s);
    ST->setGlyph(glyph(u"tennis.svg"_s));
    ST->setEnabled(false);

    pr1 = new Gauge(Panel1);
    pr1->setGeometry(1, 3, 57, 16);
    pr2 = new Gauge(Panel1);
    pr2->setGeometry(63, 3, 57, 16);
    pr1->hide();
    pr2->hide();
}

void TChatForm::buildTennisCourt() {
    TPan = new QWidget(Panel1);
    TPan->setGeometry(256, 0, 136, 96);
    Rct = new QFrame(TPan);
    Rct->setGeometry(64, 0, 66, 92);
    Rct->setFrameShape(QFrame::Box);
    Rct->setFrameShadow(QFrame::Sunken);
    auto block = [this](QRect r, QPalette::ColorRole role) {
        auto* w = new QWidget(TPan);
        w->setGeometry(r);
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, palette().color(role));
        w->setPalette(pal);
        return w;
    };
    Brd1 = block({90, 80, 17, 9}, QPalette::Mid);
    Brd2 = block({90, 3, 17, 9}, QPalette::Mid);
    Ball = block({94, 42, 9, 9}, QPalette::Highlight);
    auto label = [this](const QString& caption, int x, int y) {
        auto* l = new QLabel(caption, TPan);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    Label2 = label(u"Счёт"_s, 7, 3);
    SC = label(u"0"_s, 8, 22);
    Label4 = label(u":"_s, 27, 20);
    CC = label(u"0"_s, 40, 22);
    SToT = speedButton(TPan, {8, 64, 49, 22}, u"Stop"_s, u"Остановить игру."_s);
    SToT->setEnabled(false);
}

void TChatForm::buildPrankPanel() {
    JPan = new QWidget(Panel1);
    JPan->setGeometry(400, 0, 146, 93);
    const std::array<QRect, 9> places = {
        QRect(1, 1, 28, 28),  QRect(32, 1, 28, 28),  QRect(63, 1, 29, 28),
        QRect(1, 31, 28, 28), QRect(32, 31, 28, 28), QRect(64, 31, 28, 28),
        QRect(1, 62, 28, 28), QRect(32, 62, 28, 28), QRect(64, 62, 28, 28)};
    for (int i = 0; i < 9; ++i) {
        auto* b = new QToolButton(JPan);
        b->setObjectName(u"j%1"_s.arg(i + 1));
        b->setGeometry(places[i]);
        if (i < 3) {
            b->setIcon(QIcon(u":/jpan/j%1.svg"_s.arg(i + 1)));
            b->setIconSize(QSize(22, 22));
        }
        jButtons[i] = b;
    }
    JLabel1 = new QLabel(u"Картинка       №"_s, JPan);
    JLabel1->setGeometry(93, 3, 48, 26);
    JLabel1->setWordWrap(true);
    s = new NumberField(0, 8, 0, JPan);
    s->setGeometry(93, 31, 52, 22);
    prv = new QLabel(JPan);
    prv->setGeometry(103, 57, 32, 32);
    JPan->hide();
}

void TChatForm::buildEditors() {
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setHandleWidth(2);
    Splitter1->setChildrenCollapsible(false); // it never snaps a pane shut
    Memo1 = new QPlainTextEdit(Splitter1);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setToolTip(u"Здесь Вы можете набирать свои сообщения. Они будут отсылаться или после "
                      u"нажатия ENTER, или только по вашей команде. Во всплывающем меню Вы найдёте "
                      u"много полезного!"_s);
    Memo2 = new QPlainTextEdit(Splitter1);
    Memo2->setReadOnly(true);
    Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setBackgroundRole(QPalette::Window);
    {
        QPalette pal = Memo2->palette();
        pal.setColor(QPalette::Base, palette().color(QPalette::Window));
        Memo2->setPalette(pal);
    }
    Memo2->setToolTip(
        u"Здесь отображаются фразы, сказанные вашим собеседником. Последняя его "
        u"фраза всегда внизу! Во всплывающем меню есть несколько полезных функций."_s);
    Splitter1->setSizes({kMemo1Height, kMemo2Height});
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);

    StatusBar1 = new StatusBar(this);
    statusText = StatusBar1->text();

    lst = new QListWidget(this);
    lst->setGeometry(80, 200, 193, 69);
    lst->hide();
}

void TChatForm::buildChat() {
    windows.watch(this);
    phrases =
        std::make_unique<PhraseList>(PhraseList::View{lst, Memo1, Panel1, JPan}, env_, guard_);
    chat = std::make_unique<TextChat>(
        TextChat::View{Memo1, Memo2, HLight, grpEach}, guard_,
        [this](const QString& text) { links.sendChat(text); }, [this] { windows.bringToFront(); });
    menus = std::make_unique<EditMenus>(EditMenus::View{Memo1, Memo2}, *phrases, *chat, guard_);
    links.ClientSocket.onRead = [this] { chat->ClientSocketRead(links.ClientSocket); };
    links.ServerSocket.onClientRead = [this](net::Connection* c) {
        chat->ServerSocketClientRead(c);
    };
    // The window opens ready for typing: a key meant for the chat must not land on the
    // wait box, where a space would end the connection.
    Memo1->setFocus();
}

void TChatForm::wire() {
    connect(SpeedButton1, &QToolButton::clicked, this,
            guard_.wrap([this] { links.FileConnectItemClick(); }));
    connect(SpeedButton2, &QToolButton::clicked, this,
            guard_.wrap([this] { links.Disconnect1Click(); }));
    connect(prt, &QToolButton::clicked, this, guard_.wrap([this] { links.prtClick(); }));
    connect(SpeedButton4, &QToolButton::clicked, this,
            guard_.wrap([this] { SpeedButton4Click(); }));
    connect(SpeedButton3, &QToolButton::clicked, this, guard_.wrap([this] {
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

void TChatForm::fileReportArrived(const QString&) {}

int TChatForm::grpIndex() const {
    return grpCommand->isChecked() ? 1 : 0;
}

void TChatForm::FormCreate(QObject* sender) {
    if (sender != Panel1)
        firstTimeSetUp();
    sticks->reset();
}

void TChatForm::firstTimeSetUp() {
    // Each step is guarded on its own: later steps are needed whatever failed before.
    guard_([this] { links.FileListenItemClick(); });
    guard_([this] { phrases->loadWords(); });
    guard_([this] { setMinimumHeight(2 * Memo1->height() + 140 - kFrameHeight); });
    guard_([this] {
        QPainterPath path;
        const QRectF r(0, 0, Ball->width(), Ball->height());
        path.addRoundedRect(r, (Ball->width() - 1) / 2.0, (Ball->height() - 1) / 2.0);
        Ball->setMask(QRegion(path.toFillPolygon().toPolygon()));
    });
    guard_([this] {
        for (Gauge* g : {pr1, pr2}) {
            const QRect r = g->geometry();
            g->setParent(StatusBar1);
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
