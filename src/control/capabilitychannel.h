// One copy's side of the capability channel: the dialler's hello out at once, the listener's
// once it has read the dialler's, each read within a bounded time; then, when both named
// "tls", the connection goes under TLS where it stands; then the frames that the agreed
// capabilities bring.
//
// The listener answers rather than speaking first so that the connection is quiet when TLS
// starts: the dialler sends nothing after its hello until it has the listener's, and the
// listener sends nothing after its own but the handshake's server side. So no plaintext byte
// lies unread on either side when the handshake takes the connection over.
#pragma once

#include "control/channelframe.h"
#include "control/hello.h"
#include "core/guard.h"
#include "net/connection.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class CapabilityChannel : public QObject {
    Q_OBJECT
public:
    // Time the peer has, from the connect, to send its whole hello.
    static constexpr int HelloTimeoutMs = 5000;
    // The most taken off the connection in one read.
    static constexpr qint64 MaxRead = 16 * 1024;

    CapabilityChannel(Guard& guard, Hello ours, QObject* parent = nullptr);

    // Read at each start.
    int helloTimeoutMs = HelloTimeoutMs;
    // Names `capability` in our hello from the next start on.
    void setOurCapability(QStringView capability);
    // Leaves it out of our hello from the next start on.
    void dropOurCapability(QStringView capability);

    enum class Side { Dialler, Listener };
    // A connection of the channel link has come up: whatever channel stood before ends, and our
    // hello goes out on this one (the listener's after the peer's).
    void start(net::Connection* c, Side side = Side::Dialler);
    // The agreement is on hold between the hellos and the owner's word, while `c` goes under
    // TLS and the peer is paired; no frame goes or comes meanwhile.
    bool isSecuring() const { return securing_; }
    // The owner's word: the connection is encrypted and the peer trusted. Frames flow from now
    // on, `early` first (what the peer sent after its part of the pairing), and onAgreed runs.
    void secured(const QByteArray& early = {});
    Side side() const { return side_; }
    // Bytes have arrived on `c`.
    void read(net::Connection* c);
    // `c` has ended; null: whatever connection the channel has.
    void end(net::Connection* c = nullptr);

    // Both hellos are read, their versions meet, and any securing is over.
    bool isAgreed() const { return agreement_.has_value() && !securing_; }
    // Both sides named `capability`.
    bool has(QStringView capability) const;
    // The peer's hello; meaningful while agreed.
    const Hello& peer() const { return peer_; }

    // Nothing is sent unless both sides have "digest".
    void sendAnnounce(const channelframe::Announce& announce);
    void sendDigest(const channelframe::Digest& digest);
    // Nothing is sent unless both sides have "digest" and "resume".
    void sendOffer(const channelframe::Offer& offer);
    void sendResume(const channelframe::Resume& resume);
    void sendStop(const channelframe::Announce& stopped);
    bool resumes() const { return has(hello::Digest) && has(hello::Resume); }

    std::function<void()> onAgreed;
    // Both hellos named "tls": the owner puts `c` under TLS and pairs, then calls secured(),
    // or drops the connection. Without this handler "tls" is ignored.
    std::function<void(net::Connection* c, Side side)> onSecure;
    // Reads while securing go here, for the pairing; no handler: they are dropped.
    std::function<void(net::Connection* c)> secureRead;
    // An agreed channel has ended, or one that never agreed has been given up.
    std::function<void()> onLost;
    std::function<void(const channelframe::Announce&)> onAnnounce;
    std::function<void(const channelframe::Digest&)> onDigest;
    std::function<void(const channelframe::Offer&)> onOffer;
    std::function<void(const channelframe::Resume&)> onResume;
    std::function<void(const channelframe::Announce&)> onStop;
    // Asks the link's owner to drop `c`; the owner need raise no event for it.
    std::function<void(net::Connection*)> close;

private:
    void take(QByteArrayView bytes);
    void frameArrived(const channelframe::Frame& frame);
    void send(const channelframe::Frame& frame);
    void resumeFrameArrived(const channelframe::Frame& frame);
    // Ends the channel; `closeLink` asks the owner to drop the connection too.
    void stop(bool closeLink);

    Guard& guard_;
    Hello ours_;
    QPointer<net::Connection> connection_;
    QTimer helloDeadline_;
    hello::Reader helloReader_;
    channelframe::Reader frameReader_;
    std::optional<hello::Agreement> agreement_;
    Hello peer_;
    Side side_ = Side::Dialler;
    bool securing_ = false;
};
