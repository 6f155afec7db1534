#include "net/chatlinks.h"

#include "core/error.h"
#include "net/connection.h"
#include "net/sendrule.h"
#include "net/tennissend.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Waiting = u"Ожидание соединения..."_s;
const QString ConnectedTo = u"Соединено с "_s;
const QString Broken = u"Соединение разорвано"_s;
const QString DialError = u"Ошибка при соединение с "_s;
const QString NotConnected = u"Нет соединения с собеседником."_s;
const QString NotYetEncrypted =
    u"Соединение с собеседником ещё не зашифровано: ход или команда не отправлены. "
    u"Повторите через несколько секунд."_s;

} // namespace

QString ChatLinks::classicPeer() {
    return u"классический собеседник"_s;
}

ChatLinks::ChatLinks(Guard& guard, const QHostAddress& bindAddress, QObject* parent)
    : QObject(parent), ServerSocket(guard, this), ClientSocket(guard, this), TSSock(guard, this),
      TCSock(guard, this), RSSock(guard, this), RCSock(guard, this), ChannelServer(guard, this),
      ChannelClient(guard, this), following_{{{&TSSock, &TCSock, TennisOffset},
                                              {&RSSock, &RCSock, ControlOffset},
                                              {&ChannelServer, &ChannelClient, ChannelOffset}}},
      guard_(guard) {
    ServerSocket.setBindAddress(bindAddress);
    ClientSocket.setBindAddress(bindAddress);
    ServerSocket.setPort(DefaultBasePort);
    ClientSocket.setPort(DefaultBasePort);
    // One chat at a time: a third computer must not take over a running chat. The peer
    // itself may dial again: a peer whose program died cannot have closed what it left here.
    ServerSocket.acceptFilter = [this](const QHostAddress& peer) {
        return ServerSocket.connectionCount() == 0 ||
               net::sameHost(ServerSocket.connection(0)->peerAddress(), peer);
    };
    ServerSocket.setOnePerHost(true);
    // The following links belong to the chat peer alone, one connection each.
    auto fromChatPeer = [this](const QHostAddress& peer) {
        return net::sameHost(chatPeerAddress(), peer);
    };
    for (const FollowingLink& l : following_) {
        l.server->setBindAddress(bindAddress);
        l.client->setBindAddress(bindAddress);
        l.server->setPort(DefaultBasePort + l.offset);
        l.client->setPort(DefaultBasePort + l.offset);
        l.server->acceptFilter = fromChatPeer;
        l.server->setOnePerHost(true);
    }
    // The peer opens these listeners when it handles its own side of the chat connect,
    // which may come a moment after our dial.
    TCSock.setRefusedRetries(20, 100);
    RCSock.setRefusedRetries(20, 100);
    ChannelClient.setRefusedRetries(10, 100);
    // A classic peer has no channel: its refusal, or its silence, is no error.
    ChannelClient.onError = [this](int& code) {
        code = 0;
        if (!ChannelClient.isActive() && hooks.channelGivenUp)
            hooks.channelGivenUp();
    };
    channelDial_.setSingleShot(true);
    channelDial_.setInterval(ChannelDialMs);
    connect(&channelDial_, &QTimer::timeout, this, [this] {
        if (!ChannelClient.isDialling())
            return;
        ChannelClient.close();
        guard_([this] {
            if (hooks.channelGivenUp)
                hooks.channelGivenUp();
        });
    });
    ServerSocket.onSecured = [this](net::Connection* c) {
        if (ServerSocket.connectionCount() > 0 && ServerSocket.connection(0) == c)
            setEncryption(Encryption::Encrypted);
        sendHeld();
    };
    ClientSocket.onSecured = [this] {
        setEncryption(Encryption::Encrypted);
        sendHeld();
    };
    // The links that follow: each one under TLS may let through what waited for it.
    for (const FollowingLink& l : following_) {
        if (l.server == &ChannelServer)
            continue;
        l.server->onSecured = [this](net::Connection*) { sendHeld(); };
        l.client->onSecured = [this] { sendHeld(); };
    }

    ServerSocket.onClientConnect = [this](net::Connection* c) { ServerSocketClientConnect(c); };
    ServerSocket.onAccept = [this](net::Connection* c) { ServerSocketAccept(c); };
    ServerSocket.onClientDisconnect = [this](net::Connection* c) {
        ServerSocketClientDisconnect(c);
    };
    ClientSocket.onConnect = [this] { ClientSocketConnect(); };
    ClientSocket.onDisconnect = [this] { ClientSocketDisconnect(); };
    ClientSocket.onError = [this](int& code) { ClientSocketError(code); };
    RCSock.onConnect = [this] { RCSockConnect(); };
    RCSock.onDisconnect = [this] { RCSockDisconnect(); };
    RSSock.onClientConnect = [this](net::Connection* c) { RSSockClientConnect(c); };
    RSSock.onClientDisconnect = [this](net::Connection* c) { RSSockClientDisconnect(c); };
}

void ChatLinks::setView(ChatLinksView view) {
    view_ = view;
    showPort();
    // The box's handler runs on every real change of its state, by the user or by code.
    connect(view_.FileListenItem, &QCheckBox::toggled, this,
            [this] { guard_([this] { FileListenItemClick(); }); });
}

void ChatLinks::FileListenItemClick() {
    if (view_.FileListenItem->isChecked()) {
        ClientSocket.close();
        // A listener that cannot open leaves no stale "connected" text behind.
        setStatus(QString());
        try {
            ServerSocket.open();
        } catch (const PortBusyError& e) {
            throw Error(busyPortText(e, true));
        }
        setStatus(Waiting);
    } else {
        ServerSocket.close();
        setStatus(QString());
    }
}

void ChatLinks::FileConnectItemClick() {
    if (ClientSocket.isActive())
        ClientSocket.close();
    QString name = PeerName;
    if (!guard_.dialogs().connectQuery(u"С кем соединяемся?"_s, u"Введите имя или IP"_s, name,
                                       foundCopies))
        return;
    PeerName = name;
    if (PeerName.isEmpty())
        return;
    // Whatever the status said of the last chat or dial, this dial is the news now.
    setStatus(QString());
    try {
        ClientSocket.setHost(PeerName);
        ClientSocket.open();
    } catch (const Error&) {
        guard_.dialogs().messageBox(
            u"Соединение не может быть установлено! Удалённый компьютер не отвечает."_s,
            u"Tolchat Error Inform"_s, Dialogs::Icon::Error, Dialogs::Buttons::Ok);
    }
    view_.FileListenItem->setChecked(false);
}

void ChatLinks::Disconnect1Click() {
    setT1(false);
    ClientSocket.close();
    // The copy waits from now on, and "Ждать" says so: checking it runs its handler, which
    // opens the listener and sets the status.
    if (!view_.FileListenItem->isChecked()) {
        view_.FileListenItem->setChecked(true);
        return;
    }
    ServerSocket.open();
    setStatus(Waiting);
}

void ChatLinks::prtClick() {
    QString text;
    if (!guard_.dialogs().inputQuery(u"Смена порта"_s, u"Введите номер порта"_s, text))
        return;
    if (ClientSocket.isActive() || ServerSocket.isActive()) {
        guard_.dialogs().plainMessage(
            u"Неудалось поменять порт. Возможно ожидается соединение или оно установлено."_s);
        return;
    }
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok)
        throw Error(u"\"%1\" не является целым числом"_s.arg(text));
    // The capability channel sits 101 above, so that one must still be a port too.
    if (port < 1 || port + ChannelOffset > 65535)
        throw Error(u"Номер порта должен быть от 1 до %1"_s.arg(65535 - ChannelOffset));
    ClientSocket.setPort(port);
    ServerSocket.setPort(port);
    showPort();
    // A dial that failed on the old port is no news any more.
    if (statusIsError_)
        setStatus(QString());
}

void ChatLinks::setResolver(net::HostResolver* resolver) {
    ClientSocket.setResolver(resolver);
    for (const FollowingLink& l : following_)
        l.client->setResolver(resolver);
}

void ChatLinks::setSecurity(const net::LinkSecurity* security) {
    security_ = security;
    ServerSocket.setSecurity(security);
    ClientSocket.setSecurity(security);
    for (const FollowingLink& l : following_) {
        const bool inPlace = l.server == &ChannelServer;
        l.server->setSecurity(security, inPlace);
        l.client->setSecurity(security, inPlace);
    }
}

void ChatLinks::secureLinks() {
    if (!security_ || ServerRole)
        return;
    ClientSocket.upgrade();
    TCSock.upgrade();
    RCSock.upgrade();
}

void ChatLinks::endChat() {
    if (ClientSocket.isActive()) {
        ClientSocket.close();
        return;
    }
    if (ServerSocket.connectionCount() == 0)
        return;
    net::Connection* c = ServerSocket.connection(0);
    ServerSocketClientDisconnect(c);
    ServerSocket.drop(c);
}

QString ChatLinks::encryptionSuffix() const {
    switch (encryption_) {
    case Encryption::Encrypted:
        return u" (шифровано)"_s;
    case Encryption::Plain:
        return u" (без шифрования)"_s;
    case Encryption::Unknown:
        break;
    }
    return {};
}

void ChatLinks::setEncryption(Encryption e) {
    if (e == encryption_)
        return;
    encryption_ = e;
    showPort();
    if (!connectedText_.isEmpty() && view_.status->text().startsWith(connectedText_))
        setStatus(connectedText_ + encryptionSuffix());
    else
        emit statusChanged();
}

void ChatLinks::sendChat(const QString& text) {
    sendOrHold([this] { return chatConnection(); },
               [this, text] {
                   net::Connection* to =
                       ServerSocket.connectionCount() > 0 ? ServerSocket.connection(0) : nullptr;
                   net::sendVia(ServerRole, to, ClientSocket, text, net::NoConnection::Fail);
               },
               text);
}

// The control listener keeps the connections of earlier chats, maybe with other computers;
// what is sent goes to the peer of the current or last chat, or nowhere.
void ChatLinks::sendControl(const QString& text) {
    refuseWhilePlain(controlConnection());
    net::sendVia(ServerRole, net::newestFrom(RSSock, lastPeer_), RCSock, text,
                 net::NoConnection::Fail);
}

// RSSock stays open once this copy has accepted a chat, so whether it listens says nothing
// about the chat that is up now.
void ChatLinks::sendFileReport(const QString& text) {
    sendOrHold([this] { return controlConnection(); },
               [this, text] {
                   net::sendVia(ServerRole, net::newestFrom(RSSock, lastPeer_), RCSock, text,
                                net::NoConnection::Drop);
               });
}

void ChatLinks::sendTennis(bool tennisHost, const QString& text) {
    refuseWhilePlain(tennisConnection(tennisHost));
    net::sendTennis(tennisHost, TSSock, TCSock, text, chatPeerAddress());
}

// A move or a command is never held: the game that made it takes the refusal at once, as
// it takes a send with no connection, and stays as it was.
void ChatLinks::refuseWhilePlain(const net::Connection* link) const {
    if (holding_ && link && !link->isEncrypted())
        throw Error(NotYetEncrypted);
}

net::Connection* ChatLinks::chatConnection() const {
    if (ServerRole)
        return ServerSocket.connectionCount() > 0 ? ServerSocket.connection(0) : nullptr;
    return ClientSocket.connection();
}

net::Connection* ChatLinks::controlConnection() const {
    return ServerRole ? net::newestFrom(RSSock, lastPeer_) : RCSock.connection();
}

net::Connection* ChatLinks::tennisConnection(bool tennisHost) const {
    return tennisHost ? net::newestFrom(TSSock, chatPeerAddress()) : TCSock.connection();
}

void ChatLinks::holdSends() {
    dropHeld();
    holding_ = true;
}

void ChatLinks::releaseSends() {
    holding_ = false;
    sendHeld();
}

void ChatLinks::whenSendsMayGo(std::function<void(bool go)> answer) {
    if (!holding_ || (held_.empty() && chatConnection() && chatConnection()->isEncrypted()))
        return answer(true);
    held_.push_back({[this] { return chatConnection(); },
                     [answer] { answer(true); },
                     [answer] { answer(false); },
                     {}});
}

void ChatLinks::sendOrHold(std::function<net::Connection*()> link, std::function<void()> send,
                           const QString& line) {
    if (holding_) {
        net::Connection* c = held_.empty() ? link() : nullptr;
        if (!c || !c->isEncrypted()) {
            held_.push_back({std::move(link), std::move(send), nullptr, line});
            return;
        }
    }
    send();
}

// Whenever a link has gone under TLS, or the user let them go plain: what waits goes out,
// in order, up to the first send whose link is still plain.
void ChatLinks::sendHeld() {
    while (!held_.empty()) {
        if (holding_) {
            net::Connection* c = held_.front().link();
            if (!c || !c->isEncrypted())
                return;
        }
        const Held h = std::move(held_.front());
        held_.pop_front();
        // One send that fails (the link went meanwhile) is told and the others still go.
        guard_([&] { h.send(); });
    }
}

// The chat ended first: a file that waits fails as a stopped send, and the lines that
// waited are named, with the error a line sent with no connection gets.
void ChatLinks::dropHeld() {
    holding_ = false;
    std::deque<Held> dropped = std::exchange(held_, {});
    QStringList lines;
    for (const Held& h : dropped) {
        if (h.dropped)
            guard_([&] { h.dropped(); });
        if (!h.line.isEmpty())
            lines += u"«"_s + h.line + u"»"_s;
    }
    if (!lines.isEmpty())
        guard_.report(NotConnected + u" Не отправлено:\n"_s + lines.join(u'\n'));
}

QHostAddress ChatLinks::chatPeerAddress() const {
    if (ServerSocket.connectionCount() > 0)
        return ServerSocket.connection(0)->peerAddress();
    if (ClientSocket.isActive())
        return ClientSocket.peerAddress();
    return {};
}

void ChatLinks::ServerSocketClientConnect(net::Connection* c) {
    view_.Memo2->clear();
    view_.Startbtn->setEnabled(true);
    view_.prt->setEnabled(false);
    lastPeer_ = c->peerAddress();
    listenOn(TSSock, BasePort() + TennisOffset);
    listenOn(RSSock, BasePort() + ControlOffset);
    openChannel(Side::Listener);
    view_.ST->setEnabled(true);
    if (hooks.setFileHost)
        hooks.setFileHost(c->remoteAddress());
}

void ChatLinks::ServerSocketAccept(net::Connection*) {
    ServerRole = true;
    setPeerKind(classicPeer());
    setT1(true);
    connectedText_ = ConnectedTo + ServerSocket.connection(0)->remoteAddress();
    setStatus(connectedText_ + encryptionSuffix());
    if (hooks.chatStarted)
        hooks.chatStarted();
}

void ChatLinks::ServerSocketClientDisconnect(net::Connection*) {
    setT1(false);
    setStatus(Waiting);
    chatEnded(Side::Listener);
}

void ChatLinks::ClientSocketConnect() {
    ServerRole = false;
    setPeerKind(classicPeer());
    setT1(true);
    // As the user would type it again, and as the derived links and the file window dial it.
    const QString host = net::hostText(ClientSocket.host());
    connectedText_ = ConnectedTo + host;
    setStatus(connectedText_ + encryptionSuffix());
    view_.Startbtn->setEnabled(true);
    view_.prt->setEnabled(false);
    lastPeer_ = ClientSocket.peerAddress();
    redial(TCSock, host, BasePort() + TennisOffset);
    redial(RCSock, host, BasePort() + ControlOffset);
    openChannel(Side::Dialler);
    view_.ST->setEnabled(true);
    if (hooks.setFileHost)
        hooks.setFileHost(host);
    if (hooks.chatStarted)
        hooks.chatStarted();
}

void ChatLinks::ClientSocketDisconnect() {
    setT1(false);
    // A chat port that cannot be listened on again must not leave the ended chat's buttons
    // and tennis link standing: the error is shown and the steps go on.
    guard_([this] { FileListenItemClick(); });
    // Not waiting, the status would go blank: it says what happened until the next state.
    if (!view_.FileListenItem->isChecked())
        setStatus(Broken);
    chatEnded(Side::Dialler);
}

void ChatLinks::ClientSocketError(int& code) {
    view_.Memo2->appendPlainText(DialError + PeerName);
    // A dial that failed leaves nothing else to look at; the line stays in the status until
    // the next command succeeds.
    if (!ClientSocket.isActive())
        setStatus(DialError + PeerName, true);
    code = 0;
}

void ChatLinks::RCSockConnect() {
    setT1(true);
}
void ChatLinks::RCSockDisconnect() {
    setT1(false);
}
void ChatLinks::RSSockClientConnect(net::Connection*) {
    setT1(true);
}
void ChatLinks::RSSockClientDisconnect(net::Connection* c) {
    // Connections left from chats with other computers neither keep T1 going nor stop it.
    if (!net::sameHost(c->peerAddress(), lastPeer_))
        return;
    for (int i = 0; i < RSSock.connectionCount(); ++i)
        if (RSSock.connection(i) != c &&
            net::sameHost(RSSock.connection(i)->peerAddress(), lastPeer_))
            return;
    setT1(false);
}

void ChatLinks::setStatus(const QString& s, bool error) {
    view_.status->setText(s);
    statusIsError_ = error;
    emit statusChanged();
}

void ChatLinks::showPort() {
    if (!view_.status)
        return;
    // On the whole bar: the gauges' panels have no hint of their own and pass it on.
    QWidget* bar = view_.status->parentWidget() ? view_.status->parentWidget() : view_.status;
    QString hint =
        u"Порт соединения %1 (теннис %2, управление %3, возможности %4)."_s.arg(BasePort())
            .arg(BasePort() + TennisOffset)
            .arg(BasePort() + ControlOffset)
            .arg(BasePort() + ChannelOffset);
    if (!peerKind_.isEmpty())
        hint += u" На связи "_s + peerKind_ + encryptionSuffix() + u"."_s;
    bar->setToolTip(hint);
}

void ChatLinks::setPeerKind(const QString& kind) {
    if (kind == peerKind_)
        return;
    peerKind_ = kind;
    showPort();
}

void ChatLinks::setT1(bool on) {
    if (hooks.setT1)
        hooks.setT1(on);
}

void ChatLinks::chatEnded(Side side) {
    if (hooks.sticksReset)
        hooks.sticksReset();
    view_.prt->setEnabled(true);
    view_.Startbtn->setEnabled(false);
    view_.ST->setEnabled(false);
    // Each side closes its own end of the tennis link first.
    if (side == Side::Dialler) {
        TCSock.close();
        TSSock.close();
    } else {
        TSSock.close();
        TCSock.close();
    }
    if (hooks.stopTennis)
        hooks.stopTennis();
    closeChannel();
    connectedText_.clear();
    ClientSocket.downgradeNextDials();
    TCSock.downgradeNextDials();
    RCSock.downgradeNextDials();
    encryption_ = Encryption::Unknown;
    setPeerKind(QString());
    showPort();
    dropHeld();
}

void ChatLinks::listenOn(net::ServerSocket& s, int port) {
    if (s.isActive() && s.port() != port)
        s.close();
    if (!s.isActive()) {
        s.setPort(port);
        s.open();
    }
}

void ChatLinks::redial(net::ClientSocket& s, const QString& host, int port) {
    s.close();
    s.setHost(host);
    s.setPort(port);
    s.open();
}

// The channel is extra: a port that cannot be listened on or dialled leaves the peer classic,
// with nothing said.
void ChatLinks::openChannel(Side side) {
    const int port = BasePort() + ChannelOffset;
    if (side == Side::Listener) {
        try {
            listenOn(ChannelServer, port);
        } catch (const Error&) {
        }
        return;
    }
    try {
        redial(ChannelClient, ClientSocket.host(), port);
        channelDial_.start();
    } catch (const Error&) {
    }
}

void ChatLinks::closeChannel() {
    channelDial_.stop();
    ChannelClient.close();
    ChannelServer.close();
    if (hooks.endChannel)
        hooks.endChannel();
}
