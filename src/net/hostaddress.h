// Peer addresses as the links compare them and as the user reads and types them.
#pragma once

#include <QHostAddress>
#include <QString>

namespace net {

// An IPv4 address that a dual-stack socket reports in its IPv4-mapped IPv6 form
// (::ffff:a.b.c.d) as the plain IPv4 address; any other address unchanged.
QHostAddress plainAddress(const QHostAddress& address);
// The address as a user would type it: a mapped IPv4 address in dotted decimal, an IPv6
// address with the interface of its scope ("fe80::1%eth0") where it has one.
QString addressText(const QHostAddress& address);
// One computer by both: an IPv4 address and its mapped form are one; link-local addresses
// with scopes on two different interfaces are two computers.
bool sameHost(const QHostAddress& a, const QHostAddress& b);
// The address typed in `text` (blanks around it and URL brackets "[...]" allowed), null when
// the text is no address, which then names a computer.
QHostAddress typedAddress(const QString& text);
// A typed name or address as a dialler uses and shows it: an address in its plain form, a
// name trimmed.
QString hostText(const QString& text);

} // namespace net
