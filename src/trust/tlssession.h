// One connection under TLS 1.3 with this copy's identity, either end, that lets no byte
// through before the peer's certificate is the one expected.
//
// Both ends present their certificates (the server asks for the client's). Nobody signs them,
// so the TLS stack checks no chain (QueryPeer: ask, keep, do not judge) and the session judges
// instead, once the handshake is done and before any byte is delivered or sent: the peer's
// certificate's fingerprint must be the pinned one. Without a pin (the first meeting, before
// the users compare codes) any certificate is taken, and the caller pairs by the fingerprint
// before it trusts the bytes. Only TLS 1.3 is spoken, and nothing ever falls back to plaintext:
// a failed handshake, a wrong certificate, garbage or a stall closes the connection.
//
// Every event comes from the event loop and never from inside the socket layer's own signal,
// as net::Connection's do, so a handler may open a box.
#pragma once

#include "trust/fingerprint.h"
#include "trust/identity.h"

#include <QObject>
#include <QTimer>
#include <optional>

class QSslConfiguration;
class QSslSocket;
class QTcpSocket;

class TlsSession : public QObject {
    Q_OBJECT
public:
    enum class Role { Client, Server };

    // The most the session takes off the system before its reader has taken it.
    static constexpr qint64 ReadBufferBytes = 64 * 1024;
    // How long a handshake may take before the connection is closed.
    static constexpr int HandshakeLimitMs = 10000;

    // What every TLS socket of this copy is set up with: TLS 1.3 only, our certificate and key,
    // the peer's certificate asked for and judged by its fingerprint, no authority loaded.
    static QSslConfiguration configuration(const Identity& ours);

    TlsSession(Role role, const Identity& ours, std::optional<Fingerprint> pinned,
               QObject* parent = nullptr);
    ~TlsSession() override;

    // Starts the handshake on a connected descriptor, which the session owns from then on
    // (closes it in the end). Throws Error when the descriptor is no connected socket.
    void start(qintptr descriptor);
    // The same on the connection of `plain`, which must have nothing unread: the session
    // takes a second descriptor of it and `plain` is closed without a signal, the connection
    // going on in the session.
    void start(QTcpSocket* plain);
    void setHandshakeLimit(int ms) { limit_.setInterval(ms); }

    bool isEstablished() const { return state_ == State::Established; }
    // The peer's fingerprint, once established.
    Fingerprint peerFingerprint() const { return peer_; }
    // What ended the session, in the program's words; empty while it goes on or when the peer
    // closed in order.
    QString failure() const { return failure_; }

    // Goes out once established; what is sent before waits for that, and is dropped unsent
    // if the session fails first.
    void send(QByteArrayView bytes);
    // What has arrived so far, at most `maxBytes` of it; never anything before established.
    QByteArray receive(qint64 maxBytes = -1);
    qint64 bytesAvailable() const;
    // Closes in order (TLS close_notify, then TCP) after what was sent has gone.
    void close();

    QSslSocket* socket() const { return socket_; }

signals:
    // The handshake is done and the peer's certificate passed.
    void established();
    void readable();
    // The peer closed in order after establishing.
    void closedByPeer();
    // The session is over and its connection closed; `message` says why.
    void failed(const QString& message);

private:
    enum class State { Idle, Handshake, Established, Ended };

    void setUp();
    void onEncrypted();
    void onReadyRead();
    void onError();
    void onDisconnected();
    void fail(const QString& message);
    // Raises `signal` from the event loop, unless the session is gone by then.
    template <class F> void later(F raise);

    Role role_;
    QSslSocket* socket_;
    std::optional<Fingerprint> pinned_;
    Fingerprint peer_;
    State state_ = State::Idle;
    QByteArray waiting_; // sent before established
    QString failure_;
    QTimer limit_;
    bool readQueued_ = false;
};
