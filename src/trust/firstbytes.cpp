#include "trust/firstbytes.h"

#include <cerrno>
#include <sys/socket.h>

namespace firstbytes {

Kind classify(QByteArrayView head) {
    const auto at = [&](qsizetype i) { return quint8(head[i]); };
    if (head.isEmpty())
        return Kind::NeedMore;
    if (at(0) != 0x16)
        return Kind::Classic;
    if (head.size() > 1 && at(1) != 0x03)
        return Kind::Malformed;
    if (head.size() > 2 && (at(2) < 0x01 || at(2) > 0x04))
        return Kind::Malformed;
    if (head.size() > 4) {
        const int length = at(3) << 8 | at(4);
        if (length < 5 || length > 16384)
            return Kind::Malformed;
    }
    if (head.size() > 5)
        return at(5) == 0x01 ? Kind::ClientHello : Kind::Malformed;
    return Kind::NeedMore;
}

QByteArray peek(qintptr descriptor, qsizetype max) {
    QByteArray bytes(max, Qt::Uninitialized);
    ssize_t n;
    do
        n = ::recv(int(descriptor), bytes.data(), size_t(max), MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    bytes.truncate(qMax(n, ssize_t(0)));
    return bytes;
}

} // namespace firstbytes
