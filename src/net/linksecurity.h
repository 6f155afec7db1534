// What puts a link under TLS 1.3: this copy's identity, and whose certificate a link must
// bring. `app` hands one to the socket components, which stay free of keys and pins.
//
// A link is never half secure: a connection that was told to go under TLS either completes a
// handshake whose certificate passes judge(), or fails and closes; it never carries a
// plaintext byte after that.
#pragma once

#include <QHostAddress>
#include <QString>

class QSslCertificate;
class QSslSocket;

namespace net {

class LinkSecurity {
public:
    virtual ~LinkSecurity() = default;

    // A socket set up with this copy's key and certificate for TLS 1.3 only; plain until it
    // is told to start encrypting. The caller owns it.
    virtual QSslSocket* newSocket() const = 0;
    // Whether connections from `peer` must come under TLS now: the capability channel has
    // agreed on it with that peer. Until then a listener takes every connection as it comes.
    virtual bool requiredFrom(const QHostAddress& peer) const = 0;
    // Empty when `certificate` is the one this copy expects from `peer` now; otherwise why
    // the connection is refused, in the program's words.
    virtual QString judge(const QHostAddress& peer, const QSslCertificate& certificate) const = 0;
};

} // namespace net
