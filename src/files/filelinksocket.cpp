#include "files/filelinksocket.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QVariant>

#ifdef Q_OS_LINUX
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

void setUpFileLinkSocket(QAbstractSocket& socket) {
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // A header, a small file's data and the reply each go at once: on a connection that
    // carries one stream after another, the peer's delayed ACK would otherwise hold the
    // data behind the header for tens of milliseconds.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
#ifdef Q_OS_LINUX
    const auto fd = int(socket.socketDescriptor());
    if (fd < 0)
        return;
    // About two minutes from the last sign of life to a dead connection.
    const int idle = 60, interval = 10, probes = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}

void resetFileLinkSocket(QAbstractSocket& socket) {
#ifdef Q_OS_LINUX
    const auto fd = int(socket.socketDescriptor());
    if (fd >= 0) {
        const linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
#endif
    socket.abort();
}

bool bindFileLinkSocket(QAbstractSocket& socket, const QHostAddress& address, bool dialsAtOnce) {
    socket.setProxy(QNetworkProxy::NoProxy);
    if (address.isNull())
        return true;
#if defined(Q_OS_LINUX) && defined(IP_BIND_ADDRESS_NO_PORT)
    // IPv4 only: a scoped IPv6 address is left to Qt, which knows how to name its scope. A TLS
    // socket keeps a plain one of its own inside, which a descriptor given here would miss.
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    if (dialsAtOnce && v4 && address.protocol() == QAbstractSocket::IPv4Protocol &&
        !socket.inherits("QSslSocket")) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_addr.s_addr = htonl(ip);
            const int one = 1;
            if (::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one) == 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                socket.setSocketDescriptor(fd, QAbstractSocket::BoundState))
                return true;
            ::close(fd);
        }
    }
#endif
    return socket.bind(address, 0);
}
