/*
 * Decides for each chat whether it runs encrypted, in the clear or not at all. A chat begins in
 * Waiting; a request for TLS on the capability channel leads through Securing, where the keys are
 * exchanged and judged, to Encrypted, while a peer without TLS leads to Classic. The steps run
 * from callbacks and the event loop, so they test state_ again before acting, as the chat may have
 * ended meanwhile. The fingerprint learned on the channel is the one other links are then held to.
 * Failures end in refuse().
 */
#include "app/linktrust.h"

#include "core/error.h"
#include "net/connection.h"
#include "net/hostaddress.h"
#include "trust/tlssession.h"

#include <QDir>
#include <QSslConfiguration>
#include <QSslSocket>

using namespace Qt::Literals::StringLiterals;

LinkTrust::LinkTrust(const QString& dataDir, Guard& guard, QObject* parent)
    : QObject(parent), dataDir_(dataDir), guard_(guard), trusted_(TrustedPeers::load(dataDir)) {
    pairingLimit_.setSingleShot(true);
    pairingLimit_.setInterval(pairing::ExchangeLimitMs);
    connect(&pairingLimit_, &QTimer::timeout, this, [this] {
        if (!exchange_ || exchange_->state() != PairingExchange::State::Running)
            return;
        exchange_->expire();
        refuse(exchange_->failure());
    });
    classicTimer_.setSingleShot(true);
    connect(&classicTimer_, &QTimer::timeout, this, [this] { peerIsClassic(); });
}

LinkTrust::~LinkTrust() {
    detach();
}

// Both objects are kept as plain pointers and must live until detach(). Handlers already set for
// onAgreed, onLost and endChannel are saved and still called. A second attach() without a detach()
// between would save this object's own handlers as the next ones, and they would call themselves.
void LinkTrust::attach(CapabilityChannel& channel, ChatLinks& links) {
    channel_ = &channel;
    links_ = &links;
    channel.setOurCapability(hello::Tls);
    channel.onSecure = [this](net::Connection* c, CapabilityChannel::Side side) {
        secure(c, side);
    };
    channel.secureRead = [this](net::Connection* c) { pairingRead(c); };
    nextAgreed_ = channel.onAgreed;
    channel.onAgreed = [this] {
        if (nextAgreed_)
            nextAgreed_();
        // Agreed without "tls": a copy of this program that does not encrypt.
        if (state_ == State::Waiting)
            peerIsClassic();
    };
    nextLost_ = channel.onLost;
    channel.onLost = [this] {
        if (nextLost_)
            nextLost_();
        // Before TLS begins, a lost channel means a chat without encryption; once it has begun,
        // the chat ends instead of falling back. After the keys are trusted, the loss changes
        // nothing here.
        if (state_ == State::Waiting)
            peerIsClassic();
        else if (state_ == State::Securing)
            refuse(u"Шифрованное соединение не установлено: собеседник закрыл канал до "
                   u"сверки ключей. Соединение прервано."_s);
    };
    nextEndChannel_ = links.hooks.endChannel;
    links.hooks.endChannel = [this] {
        // First, so that the state is already Idle if the next handler closes the channel: a loss
        // reported then is taken neither for a classic peer nor for a failed handshake.
        chatOver();
        if (nextEndChannel_)
            nextEndChannel_();
    };
    links.hooks.chatStarted = [this] { chatStarted(); };
    links.hooks.channelGivenUp = [this] {
        if (state_ == State::Waiting)
            peerIsClassic();
    };
    links.setSecurity(this);
}

void LinkTrust::detach() {
    // The destructor calls this too, so it must do nothing when already detached.
    if (!channel_)
        return;
    channel_->onSecure = nullptr;
    channel_->secureRead = nullptr;
    channel_->onAgreed = nextAgreed_;
    channel_->onLost = nextLost_;
    links_->hooks.endChannel = nextEndChannel_;
    links_->hooks.chatStarted = nullptr;
    links_->hooks.channelGivenUp = nullptr;
    links_->setSecurity(nullptr);
    channel_ = nullptr;
    links_ = nullptr;
}

QSslSocket* LinkTrust::newSocket() const {
    // Made without a parent: the caller owns it.
    auto* socket = new QSslSocket;
    // The channel's socket is made as the chat starts, before the identity is read;
    // secure() gives it the identity then.
    if (identity_)
        socket->setSslConfiguration(TlsSession::configuration(*identity_));
    return socket;
}

// Holds from Securing on, not only from Encrypted, so a link opened while the user still compares
// codes must already show the channel's key.
bool LinkTrust::requiredFrom(const QHostAddress& peer) const {
    return !peerFingerprint_.isNull() && net::sameHost(peer_, peer) &&
           (state_ == State::Securing || state_ == State::Encrypted);
}

// An empty result accepts the certificate, any other text is the reason against it. A host that
// requiredFrom() does not cover is turned down as well, since there is no fingerprint to compare
// with.
QString LinkTrust::judge(const QHostAddress& peer, const QSslCertificate& certificate) const {
    if (requiredFrom(peer) && Fingerprint::of(certificate) == peerFingerprint_)
        return {};
    return u"Ключ собеседника на этом соединении не тот, что на канале возможностей: возможно, "
           u"кто-то встал между вами. Соединение прервано."_s;
}

// Clears what the last chat left before the wait begins. The identity comes before the timer:
// without one this copy cannot encrypt, so there is nothing to wait for and the chat is classic at
// once.
void LinkTrust::chatStarted() {
    state_ = State::Waiting;
    peer_ = links_->chatPeerAddress();
    peerFingerprint_ = {};
    exchange_.reset();
    early_.clear();
    if (!identityReady()) {
        state_ = State::Classic;
        links_->setEncryption(ChatLinks::Encryption::Plain);
        if (requireEncryption)
            refuse(identityFailure_ + u"\nЭта копия принимает только шифрованные соединения. "
                                      u"Соединение прервано."_s);
        return;
    }
    classicTimer_.start(classicAfterMs);
    // A peer that paired before gets nothing plain the user sends until its links are
    // encrypted or the user lets the chat go on without.
    if (pairedBefore())
        links_->holdSends();
}

// Reads the identity at the first chat and remembers either outcome. After a failure later chats
// get false at once, without a new attempt, and identityFailure_ keeps the reason for
// chatStarted() to show.
bool LinkTrust::identityReady() {
    if (identity_)
        return true;
    if (!identityFailure_.isEmpty())
        return false;
    try {
        identity_ = Identity::loadOrCreate(dataDir_);
        return true;
    } catch (const Error& e) {
        identityFailure_ = e.message();
    }
    // This chat's hello has not gone yet: neither it nor any later one offers TLS.
    channel_->dropOurCapability(hello::Tls);
    if (!requireEncryption) // refused chats say it each time
        QTimer::singleShot(0, this, [this] { guard_.report(identityFailure_); });
    return false;
}

// Going Idle also disarms what is still queued: decide() and warnDowngrade() test the state before
// they act, and refuse() does nothing in Idle.
void LinkTrust::chatOver() {
    state_ = State::Idle;
    classicTimer_.stop();
    pairingLimit_.stop();
    peerFingerprint_ = {};
    exchange_.reset();
    early_.clear();
    channelConnection_ = nullptr;
}

void LinkTrust::secure(net::Connection* c, CapabilityChannel::Side side) {
    // TLS is taken up only from Waiting. A request that comes after the chat was settled as
    // classic or refused costs the peer this connection and leaves the state alone.
    if (state_ != State::Waiting) {
        if (channel_->close)
            channel_->close(c);
        return;
    }
    state_ = State::Securing;
    classicTimer_.stop();
    channelConnection_ = c;
    // The channel takes any certificate: the pairing judges it once the session stands.
    connect(c, &net::Connection::secured, this, [this, c, side] { channelSecured(c, side); });
    connect(c, &net::Connection::failed, this, [this, c](int, const QString& message) {
        if (c == channelConnection_ && state_ == State::Securing)
            refuse(message);
    });
    // identity_ is set here: chatStarted() leaves the state at Waiting only when identityReady()
    // has succeeded.
    if (auto* tls = qobject_cast<QSslSocket*>(c->socket()))
        tls->setSslConfiguration(TlsSession::configuration(*identity_));
    c->startTls(side == CapabilityChannel::Side::Listener,
                [](const QSslCertificate&) { return QString(); });
}

void LinkTrust::channelSecured(net::Connection* c, CapabilityChannel::Side side) {
    if (c != channelConnection_ || state_ != State::Securing)
        return;
    // Set before anything is sent, as requiredFrom() and the trust checks rest on it.
    peerFingerprint_ = Fingerprint::of(c->peerCertificate());
    // Another key where a trusted one was paired stops here, before any exchange.
    if (trusted_.check(peerFingerprint_, peer_, QString()).status == TrustedPeers::Status::Changed)
        return refuse(changedKey());
    pairingLimit_.start();
    guard_([&] {
        exchange_.emplace(side == CapabilityChannel::Side::Dialler
                              ? PairingExchange::Role::Dialler
                              : PairingExchange::Role::Listener,
                          identity_->fingerprint(), peerFingerprint_);
        c->sendBytes(exchange_->start());
    });
    // No exchange means no code to compare, so the chat cannot go on. The empty text ends it
    // without a message from refuse().
    if (!exchange_)
        return refuse(QString());
    // Only now, with the exchange running: pairingRead() would put earlier bytes aside as the
    // channel's frames instead of feeding them to the pairing.
    c->readPending();
}

// Divides the incoming bytes between the pairing exchange and the channel's frames that follow it.
// Bytes from a connection that is no longer the current one are read and dropped.
void LinkTrust::pairingRead(net::Connection* c) {
    const QByteArray bytes = c->receiveBytes(CapabilityChannel::MaxRead);
    if (c != channelConnection_ || state_ != State::Securing)
        return;
    if (!exchange_ || exchange_->state() != PairingExchange::State::Running) {
        // The peer's frames, sent once its user trusted, wait for ours to trust too.
        early_ += bytes;
        // Bounds what a peer can make this copy hold while the user is still comparing the codes.
        if (early_.size() > MaxEarlyBytes)
            refuse(u"Собеседник прислал слишком много до сверки ключей. Соединение прервано."_s);
        return;
    }
    QByteArrayView rest(bytes);
    // feed() moves rest past what it used. If 100 bytes arrive and the exchange needs 64 of them,
    // the other 36 go to early_ below.
    const QByteArray reply = exchange_->feed(rest);
    if (!reply.isEmpty())
        c->sendBytes(reply);
    early_ += rest;
    if (exchange_->state() == PairingExchange::State::Failed)
        return refuse(exchange_->failure());
    if (exchange_->state() == PairingExchange::State::Done) {
        // Only the exchange is timed; the user may take as long as needed over the box.
        pairingLimit_.stop();
        // From the event loop: the box must not stand inside the socket's read.
        QTimer::singleShot(0, this, [this] { guard_([this] { decide(); }); });
    }
}

// Settles the key once the exchange is done: a trusted one passes without a question, a changed
// one ends the chat, and an unknown one is put to the user with the code.
void LinkTrust::decide() {
    if (state_ != State::Securing || !exchange_ ||
        exchange_->state() != PairingExchange::State::Done)
        return;
    const TrustedPeers::Verdict verdict = trusted_.check(peerFingerprint_, peer_, QString());
    if (verdict.status == TrustedPeers::Status::Trusted)
        return trustedNow();
    if (verdict.status == TrustedPeers::Status::Changed)
        return refuse(changedKey());
    // A QPointer turns null when the connection is deleted, so a new connection at the same
    // address in memory cannot pass for the old one.
    const QPointer<net::Connection> held = channelConnection_;
    const Fingerprint asked = peerFingerprint_;
    const Dialogs::Answer answer = guard_.dialogs().messageBox(
        u"Первое шифрованное соединение с %1.\n\nКод сверки: %2\n\nСравните его с кодом в окне "
        u"собеседника. Если коды совпадают, нажмите «Доверять». Если не совпадают, между "
        u"вами может стоять кто-то третий: нажмите «Отмена»."_s.arg(net::addressText(peer_),
                                                                    exchange_->code()),
        u"Сверка ключей"_s, Dialogs::Icon::None, Dialogs::Buttons::TrustCancel);
    // The chat may have ended, or another begun, while the box stood.
    if (!held || held != channelConnection_ || state_ != State::Securing ||
        asked != peerFingerprint_)
        return;
    // Anything but Yes ends the chat, without a message, since the user has just decided it.
    if (answer != Dialogs::Answer::Yes)
        return refuse(QString());
    trusted_.trust(peerFingerprint_, peer_, peerName());
    try {
        trusted_.save(dataDir_);
    } catch (const Error& e) {
        // Trusted for this chat still; the next one asks again.
        guard_.report(e.message());
        // The chat may have ended during the report as well.
        if (!held || state_ != State::Securing)
            return;
    }
    trustedNow();
}

void LinkTrust::trustedNow() {
    // Encrypted before the frames are handed on, so that whatever they set off finds the chat in
    // its final state. std::exchange empties early_ first, so the frames are delivered once.
    // Handling them may lead to detach(), hence the test of links_ afterwards.
    state_ = State::Encrypted;
    channel_->secured(std::exchange(early_, {}));
    if (links_)
        links_->secureLinks();
}

QString LinkTrust::changedKey() const {
    return u"Собеседник %1 предъявил не тот ключ, которому вы доверяете. Возможно, кто-то "
           u"встал между вами. Соединение прервано.\n\nЕсли собеседник сам сменил ключ "
           u"(например, поставил программу заново), удалите его строку из файла %2 и "
           u"соединитесь снова: программа предложит сверить код заново."_s.arg(
               net::addressText(peer_), QDir(dataDir_).filePath(TrustedPeers::FileName.toString()));
}

QString LinkTrust::peerName() const {
    // The name the user dialled, when this copy dialled; the address says the rest.
    return links_ && !links_->ServerRole ? net::hostText(links_->ClientSocket.host()) : QString();
}

// Reached from the timer, from an agreement without TLS, from a lost channel and from one given
// up. The first to come leaves Waiting, and the others then stop at the test.
void LinkTrust::peerIsClassic() {
    if (state_ != State::Waiting)
        return;
    state_ = State::Classic;
    classicTimer_.stop();
    links_->setEncryption(ChatLinks::Encryption::Plain);
    QTimer::singleShot(0, this, [this] { guard_([this] { warnDowngrade(); }); });
}

void LinkTrust::warnDowngrade() {
    if (state_ != State::Classic)
        return;
    const QString who = net::addressText(peer_);
    if (requireEncryption)
        return refuse(u"Собеседник %1 не шифрует соединение, а эта копия принимает только "
                      u"шифрованные. Соединение прервано."_s.arg(who));
    // chatStarted() held the sends under this same test, so a peer that never paired has nothing
    // waiting and goes on without a question.
    if (!pairedBefore())
        return;
    const QHostAddress asked = peer_;
    const Dialogs::Answer answer = guard_.dialogs().messageBox(
        u"С собеседником %1 вы раньше говорили шифрованно, а теперь он соединяется только без "
        u"шифрования. Возможно, кто-то встал между вами и не пропускает шифрование.\n\n"
        u"Продолжить без шифрования?"_s.arg(who),
        u"Соединение без шифрования"_s, Dialogs::Icon::Error, Dialogs::Buttons::YesNo);
    if (state_ != State::Classic || asked != peer_)
        return;
    if (answer != Dialogs::Answer::Yes)
        return refuse(QString());
    // What the user sent meanwhile goes now, as the classic wire has it.
    links_->releaseSends();
}

// Compares addresses as text, so the stored ones must have the form net::addressText() gives.
bool LinkTrust::pairedBefore() const {
    const QString who = net::addressText(peer_);
    for (const TrustedPeer& p : trusted_.peers())
        if (p.address == who)
            return true;
    return false;
}

// Ends the chat once: the state changes right away, so further failures set off by the closing
// connections return at the test above. An empty message ends it silently.
void LinkTrust::refuse(const QString& message) {
    if (state_ == State::Refused || state_ == State::Idle)
        return;
    state_ = State::Refused;
    pairingLimit_.stop();
    classicTimer_.stop();
    // From the event loop: the chat's end closes the connection whose handler may be running.
    QTimer::singleShot(0, this, [this, message] {
        // The chat ends before the report, so its links do not stay open while the message is
        // read. links_ is null if detach() ran in between.
        guard_([this] {
            if (links_)
                links_->endChat();
        });
        if (!message.isEmpty())
            guard_.report(message);
    });
}
