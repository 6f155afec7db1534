// One TCP connection of a socket component: unframed Windows-1251 text in and out.
#pragma once

#include "net/hostaddress.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>

class QSslCertificate;
class QSslSocket;
class QTcpSocket;

namespace net {

class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QTcpSocket* socket, QObject* parent = nullptr);
    ~Connection() override;

    // The most a connection takes off the system before its reader has taken it: a peer that
    // sends faster than the handlers read then waits, TCP holding back the rest.
    static constexpr qint64 ReadBufferBytes = 64 * 1024;

    // Kept once the connection has ended, so that its end event can still tell who it was.
    QHostAddress peerAddress() const { return peer_; }
    // The peer's address as the user would type it (net::addressText).
    QString remoteAddress() const;
    bool isConnected() const;

    // Bytes go out unchanged, with nothing added; nothing happens while not connected.
    void sendText(const QString& text);
    void sendBytes(const QByteArray& bytes);
    // All that has arrived so far, or at most its first `maxBytes`; what a read leaves
    // behind comes with the next read event.
    QString receiveText(qint64 maxBytes = -1);
    QByteArray receiveBytes(qint64 maxBytes = -1);
    qint64 bytesAvailable() const;

    QTcpSocket* socket() const { return socket_; }

    // TLS on a connection whose socket is a QSslSocket (LinkSecurity::newSocket). `judge`
    // looks at the peer's certificate once the handshake is done: empty lets the connection
    // on, anything else is why it fails. Nothing passes in either direction before that, and
    // every fault from then on (a failed handshake, a refused certificate, garbage, a stall)
    // ends the connection with failed() and a message saying so; none falls back to plain.
    using Judge = std::function<QString(const QSslCertificate&)>;
    // A dial under TLS: connected() waits for the handshake and the judgement.
    void secureOnConnect(Judge judge);
    // A connection that stands (accepted, or plain so far with nothing unread) goes under
    // TLS now, as the server or the client of the handshake; secured() says when it passed.
    void startTls(bool asServer, Judge judge);
    bool isEncrypted() const { return secured_; }
    // The peer's certificate, once encrypted.
    QSslCertificate peerCertificate() const;
    static constexpr int HandshakeLimitMs = 10000;
    // Raises readable() from the event loop when bytes wait that nobody has read.
    void readPending();

    // Stops all events and closes; bytes already written are still delivered, and what the
    // peer still sends is read and dropped until it closes too, so that it sees an orderly
    // close rather than a reset.
    void shutDown();
    // Shuts the connection down and deletes it from the event loop, but only once none of its
    // handlers is running: a handler's box keeps the loop turning, and the connection may be
    // dropped there.
    void release();

    // Every event is raised from the event loop, never inside the socket layer's own signal:
    // a handler may open a box, and what happens while it stands (the peer dialling again,
    // the user closing the link) may end this connection and its socket.
signals:
    void connected();
    // startTls() has passed: from now on every byte is encrypted.
    void secured();
    // Never from inside another read either, so that a read handler that keeps the loop
    // turning sees the next read nested inside it.
    void readable();
    // The peer closed in order. A reset, or a read or write that failed, is failed() instead;
    // only one of the two is ever raised, after the reads of what came before it.
    void closedByPeer();
    void failed(int code, const QString& message);

private:
    void scheduleRead();
    void deliverRead();
    void deliverConnected();
    void deliverFailure();
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void reportEnd();
    // Runs `emitIt` as one of this connection's handlers; false when the connection is to
    // go no further: released, shut down or deleted meanwhile.
    template <class F> bool raise(F emitIt);
    // Once connected: notes the peer's address and takes the second descriptor.
    void watchLink();
    void releaseWatch();
    void onEncrypted();
    void failTls(const QString& message);

    QTcpSocket* socket_;
    QSslSocket* tls_ = nullptr; // the same socket, when it can speak TLS
    Judge judge_;
    bool tlsStarted_ = false;
    bool secured_ = false;
    bool connectWhenSecured_ = false;
    QTimer handshakeLimit_;
    QHostAddress peer_;
    // A second descriptor of the same socket: the socket layer closes its own before it says
    // that the peer has gone, and reports a reset exactly as an orderly close; through this
    // one the connection's last TCP state still tells the two apart.
    int watch_ = -1;
    bool readQueued_ = false;
    bool closePending_ = false;
    bool broken_ = false;
    bool endSeen_ = false; // the socket layer has told of the end; its event may be queued
    bool ended_ = false;   // the end event has been raised
    bool shutDown_ = false;
    int raising_ = 0; // handlers of this connection on the stack
    bool releaseAsked_ = false;
    int failureCode_ = 0;
    QString failureText_;
};

// Error code and text for a socket failure, as the program shows them.
int socketErrorCode(QAbstractSocket::SocketError error);
QString socketErrorText(QAbstractSocket::SocketError error, const QString& detail);

} // namespace net
