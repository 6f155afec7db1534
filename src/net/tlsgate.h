// The file link's two ends under TLS, for the stream client and server, which make and own
// their sockets themselves: a dial whose handshake and judgement come before its "connected",
// and an accepted descriptor that waits, unread, for its first byte.
#pragma once

#include <QHostAddress>
#include <QString>
#include <functional>

class QObject;
class QSslSocket;
class QTcpSocket;

namespace net {

class LinkSecurity;

// A socket for a dial to `peer`'s file link: plain when `security` is null or does not
// require TLS of that peer now; otherwise a QSslSocket that, once connected, runs the
// handshake and raises `secured` when the certificate passed, or `refused` with a message
// (and aborts) when anything went wrong. The caller dials it and owns it.
QTcpSocket* fileLinkSocket(const LinkSecurity* security, const QHostAddress& peer,
                           std::function<void()> secured,
                           std::function<void(const QString&)> refused);

// Takes the connection of `plain`, just accepted and not read yet, when `security` requires
// TLS of its peer: true, and `plain` is closed without a word, the connection going on in
// a QSslSocket that `take` gets once the handshake passed; a plain first byte, a failed
// handshake or a refused certificate closes it, and `refused` hears why. False, and
// nothing done, for any other peer.
bool holdForTls(QTcpSocket* plain, const LinkSecurity* security, QObject* parent,
                std::function<void(QSslSocket*)> take, std::function<void(const QString&)> refused);

} // namespace net
