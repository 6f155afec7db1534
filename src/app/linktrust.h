// This copy's identity and the peers it trusts, and the steps that put a Tolchat peer's links
// under TLS: the channel's handshake where it stands, the pairing, the links dialled again
// under TLS, and the warnings when a known peer brings another key or no encryption at all.
//
// One chat, from this copy's side:
//
//   chat up ──► Waiting ──hellos both name "tls"──► Securing ──pairing done, peer trusted──►
//                  │                                   │                        Encrypted
//                  │ no channel, no hello, no "tls"    │ failed handshake, wrong key,
//                  ▼                                   ▼ codes refused, garbage
//               Classic (a paired address warns;     Refused: the chat ends with a message,
//               --require-encryption refuses)        nothing went on in plain
//
// The pairing runs over the encrypted channel (pairingexchange.h) every time, so both sides
// speak the same bytes whatever each remembers; only a peer this copy does not know yet
// shows the code and asks "Доверять".
#pragma once

#include "control/capabilitychannel.h"
#include "core/guard.h"
#include "net/chatlinks.h"
#include "net/linksecurity.h"
#include "trust/identity.h"
#include "trust/pairingexchange.h"
#include "trust/trustedpeers.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

class LinkTrust : public QObject, public net::LinkSecurity {
    Q_OBJECT
public:
    // Reads the trusted peers in `dataDir`. Throws Error when the file is damaged or others
    // could read it; nothing is replaced then. The identity kept there is read, or made, as
    // the first chat starts, so that no TLS code runs before a peer is there: when that
    // fails, the chat and the ones after it go as a classic copy's after one error box (or
    // are refused, with --require-encryption).
    LinkTrust(const QString& dataDir, Guard& guard, QObject* parent = nullptr);
    ~LinkTrust() override;

    // Takes over the channel's securing and the links' security; detach() gives them back.
    void attach(CapabilityChannel& channel, ChatLinks& links);
    void detach();

    // Classic peers are refused: the chat ends with a message.
    bool requireEncryption = false;
    // How long a chat may stand without a hello before its peer counts as classic; the
    // dialler knows sooner, when the channel's dial is refused or goes unanswered.
    int classicAfterMs = ChatLinks::ChannelDialMs + CapabilityChannel::HelloTimeoutMs + 1000;
    // The most the peer may send on the channel while this side's user still compares codes.
    static constexpr qsizetype MaxEarlyBytes = 64 * 1024;

    // Once a chat has started; before that there is none.
    const Identity& identity() const { return *identity_; }
    const TrustedPeers& trustedPeers() const { return trusted_; }

    QSslSocket* newSocket() const override;
    bool requiredFrom(const QHostAddress& peer) const override;
    QString judge(const QHostAddress& peer, const QSslCertificate& certificate) const override;

    enum class State { Idle, Waiting, Securing, Encrypted, Classic, Refused };
    State state() const { return state_; }

private:
    void chatStarted();
    void chatOver();
    void secure(net::Connection* c, CapabilityChannel::Side side);
    void channelSecured(net::Connection* c, CapabilityChannel::Side side);
    void pairingRead(net::Connection* c);
    void decide();
    void trustedNow();
    void peerIsClassic();
    void warnDowngrade();
    // Ends the chat, then shows `message` (none: the user's own choice).
    void refuse(const QString& message);
    QString peerName() const;
    // TrustedPeers.txt holds the peer's address: this copy paired with it before.
    bool pairedBefore() const;
    QString changedKey() const;
    // Reads or makes the identity once; false (and the copy speaks as a classic one) when it
    // cannot be had.
    bool identityReady();

    QString dataDir_;
    Guard& guard_;
    std::optional<Identity> identity_;
    QString identityFailure_;
    TrustedPeers trusted_;
    CapabilityChannel* channel_ = nullptr;
    ChatLinks* links_ = nullptr;
    // What was there before attach(), chained to and given back.
    std::function<void()> nextAgreed_, nextLost_, nextEndChannel_;

    State state_ = State::Idle;
    QPointer<net::Connection> channelConnection_;
    QHostAddress peer_;
    Fingerprint peerFingerprint_;
    std::optional<PairingExchange> exchange_;
    QByteArray early_;
    QTimer pairingLimit_;
    QTimer classicTimer_;
};
