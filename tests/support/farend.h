// Whether another process still holds its end of one of our loopback connections, from /proc.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>
#include <unistd.h>

namespace farend {

// "address:port" as /proc/net/tcp writes it: the address as the machine holds it in memory.
inline QByteArray procAddress(const QHostAddress& address, quint16 port) {
    return QByteArray::number(qToBigEndian(address.toIPv4Address()), 16)
               .toUpper()
               .rightJustified(8, '0') +
           ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

// The system's number for the socket at the far end of `ours`; empty when there is none.
inline QByteArray inode(const QTcpSocket& ours) {
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray local = procAddress(ours.peerAddress(), ours.peerPort());
    const QByteArray remote = procAddress(ours.localAddress(), ours.localPort());
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 9 && cols[1] == local && cols[2] == remote)
            return cols[9];
    }
    return {};
}

// Whether process `pid` holds a descriptor of the socket numbered `inode`.
inline bool held(qint64 pid, const QByteArray& inode) {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QByteArray target = "socket:[" + inode + ']';
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char link[64] = {};
        const QByteArray path = QFile::encodeName(fds + u'/' + fd);
        const ssize_t n = ::readlink(path.constData(), link, sizeof link - 1);
        if (n > 0 && QByteArray(link, n) == target)
            return true;
    }
    return false;
}

// Whether process `pid` has taken in the connection `ours` dialled: it holds the far end.
inline bool takenIn(qint64 pid, const QTcpSocket& ours) {
    const QByteArray n = inode(ours);
    return !n.isEmpty() && held(pid, n);
}

} // namespace farend
