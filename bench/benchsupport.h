// What the file benchmarks share: their report lines, medians and sizes, and the plain
// blocking receiver they measure the program against.
#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

// One line to the parent process, at once.
inline void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

template <class T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "1024", "64K", "200M", "1G"; -1 for anything else.
inline qint64 parseSize(const QString& s) {
    const QString units = QStringLiteral("KMG");
    QString digits = s.trimmed().toUpper();
    qint64 factor = 1;
    if (!digits.isEmpty() && units.contains(digits.back())) {
        factor = qint64(1) << (10 * (units.indexOf(digits.back()) + 1));
        digits.chop(1);
    }
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    return ok && n >= 0 ? n * factor : -1;
}

// A listening socket on the IPv4 address `ipv4` (host order) and a port the system picks,
// which is stored in `port`; -1 when that fails.
inline int listenPlain(quint32 ipv4, quint16& port) {
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ipv4);
    socklen_t len = sizeof a;
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(ls, 1) != 0 || ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return ls;
}

// The plain blocking loop: `size` bytes from socket `s` into file `fd`, `chunk` at a time,
// then one byte back to say all is written. False when a read or a write fails.
inline bool receivePlainInto(int s, int fd, qint64 size, qint64 chunk) {
    std::vector<char> buf(static_cast<size_t>(chunk));
    for (qint64 left = size; left > 0;) {
        const ssize_t n = ::read(s, buf.data(), size_t(std::min<qint64>(left, chunk)));
        if (n <= 0)
            return false;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(fd, buf.data() + off, size_t(n - off));
            if (w <= 0)
                return false;
            off += w;
        }
        left -= n;
    }
    ::close(fd);
    const char ack = 'K';
    return ::write(s, &ack, 1) == 1;
}

// Waits for the sender to close, then closes `s`.
inline void drainAndClose(int s) {
    char c;
    while (::read(s, &c, 1) > 0) {
    }
    ::close(s);
}

} // namespace bench
