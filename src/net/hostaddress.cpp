#include "net/hostaddress.h"

#include <QNetworkInterface>

using namespace Qt::Literals::StringLiterals;

namespace net {

namespace {

// The interface a scope names, by index, whether the scope was written as a name or a number.
int scopeIndex(const QString& scope) {
    bool number = false;
    const int index = scope.toInt(&number);
    if (number)
        return index;
    return QNetworkInterface::interfaceIndexFromName(scope);
}

bool sameScope(const QHostAddress& a, const QHostAddress& b) {
    const QString sa = a.scopeId(), sb = b.scopeId();
    // A scope that is not written says nothing against the other.
    if (sa.isEmpty() || sb.isEmpty() || sa == sb)
        return true;
    const int ia = scopeIndex(sa), ib = scopeIndex(sb);
    return ia > 0 && ia == ib;
}

} // namespace

QHostAddress plainAddress(const QHostAddress& address) {
    // Only the mapped form: a tolerant conversion would also make ::1 into 127.0.0.1 and
    // ::a.b.c.d into an IPv4 address, which are other addresses.
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    const Q_IPV6ADDR a = address.toIPv6Address();
    for (int i = 0; i < 10; ++i)
        if (a[i] != 0)
            return address;
    if (a[10] != 0xff || a[11] != 0xff)
        return address;
    return QHostAddress((quint32(a[12]) << 24) | (quint32(a[13]) << 16) | (quint32(a[14]) << 8) |
                        quint32(a[15]));
}

QString addressText(const QHostAddress& address) {
    return plainAddress(address).toString();
}

bool sameHost(const QHostAddress& a, const QHostAddress& b) {
    if (a.isNull() || b.isNull())
        return false;
    const QHostAddress pa = plainAddress(a), pb = plainAddress(b);
    if (pa.protocol() != pb.protocol())
        return false;
    if (pa.protocol() == QAbstractSocket::IPv4Protocol)
        return pa.toIPv4Address() == pb.toIPv4Address();
    const Q_IPV6ADDR x = pa.toIPv6Address(), y = pb.toIPv6Address();
    for (int i = 0; i < 16; ++i)
        if (x[i] != y[i])
            return false;
    return !pa.isLinkLocal() || sameScope(pa, pb);
}

QHostAddress typedAddress(const QString& text) {
    QString s = text.trimmed();
    if (s.size() > 2 && s.front() == u'[' && s.back() == u']')
        s = s.mid(1, s.size() - 2);
    QHostAddress address;
    if (!address.setAddress(s))
        return {};
    return address;
}

QString hostText(const QString& text) {
    const QHostAddress address = typedAddress(text);
    return address.isNull() ? text.trimmed() : addressText(address);
}

} // namespace net
