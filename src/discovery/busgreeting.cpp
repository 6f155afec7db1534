#include "discovery/busgreeting.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QStringList>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace busgreeting {

namespace {

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The socket named by the first unix entry of a D-Bus address, with `abstract` telling its
// namespace. Null: no entry names one.
QByteArray unixSocket(const QString& address, bool& abstract) {
    for (const QString& entry : address.split(u';', Qt::SkipEmptyParts)) {
        if (!entry.startsWith(u"unix:"_s))
            continue;
        for (const QString& pair : entry.mid(5).split(u',', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            const QString key = pair.left(eq);
            if (eq < 0 || (key != u"path"_s && key != u"abstract"_s))
                continue;
            abstract = key == u"abstract"_s;
            // Values are percent-escaped.
            return QByteArray::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
        }
    }
    return QByteArray();
}

} // namespace

QString systemBusAddress() {
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS",
                                u"unix:path=/var/run/dbus/system_bus_socket"_s);
}

bool answers(const QString& address, int timeoutMs) {
    bool abstract = false;
    const QByteArray name = unixSocket(address, abstract);
    if (name.isEmpty())
        return true;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::size_t room = sizeof sa.sun_path - 1;
    if (std::size_t(name.size()) > room)
        return true; // libdbus says what it makes of it
    std::memcpy(sa.sun_path + (abstract ? 1 : 0), name.constData(), std::size_t(name.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) +
                                  std::size_t(name.size()) + (abstract ? 0 : 1));
    Socket s;
    s.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0)
        return false;
    // A daemon that does not take connections has a full queue: EAGAIN.
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0)
        return false;
    // The opening every client sends: a zero byte, then an authentication as this user.
    const QByteArray hello =
        QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
    if (::send(s.fd, hello.constData(), std::size_t(hello.size()), MSG_NOSIGNAL) !=
        ssize_t(hello.size()))
        return false;
    // Any answer, a welcome or a refusal, tells that the daemon is there and speaks.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        pollfd p{s.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char c = 0;
        return ::recv(s.fd, &c, 1, 0) == 1;
    }
}

} // namespace busgreeting
