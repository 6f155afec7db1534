// One copy's side of the capability channel: our hello out at once, the peer's read within a
// bounded time, then the frames that the agreed capabilities bring.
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

    // A connection of the channel link has come up: whatever channel stood before ends, and our
    // hello goes out on this one.
    void start(net::Connection* c);
    // Bytes have arrived on `c`.
    void read(net::Connection* c);
    // `c` has ended; null: whatever connection the channel has.
    void end(net::Connection* c = nullptr);

    // Both hellos are read and their versions meet.
    bool isAgreed() const { return agreement_.has_value(); }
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
};
