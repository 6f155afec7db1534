#include "files/streamcheck.h"

#include <cerrno>
#include <unistd.h>

namespace {
// Read back a quarter of a mebibyte at a time: it stays in the processor's cache for the
// digest that follows.
constexpr qsizetype ReadBack = 256 * 1024;
} // namespace

bool streamcheck::readBack(const filelinkio::SharedFd* file, qint64 offset, qint64 size,
                           QByteArray& buffer, StreamCheck& into) {
    if (!file || file->get() < 0 || offset < 0 || size < 0)
        return false;
    if (buffer.size() < ReadBack)
        buffer.resize(ReadBack);
    while (size > 0) {
        const ssize_t n =
            ::pread(file->get(), buffer.data(), size_t(qMin<qint64>(size, buffer.size())), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // the file is shorter than what was written to it or sent from it
        into.update(buffer.constData(), qsizetype(n));
        offset += n;
        size -= n;
    }
    return true;
}

void StreamCheck::updateFrom(std::shared_ptr<const filelinkio::SharedFd> file, qint64 offset,
                             qint64 size) {
    if (unreadable_)
        return;
    QByteArray buffer;
    if (!streamcheck::readBack(file.get(), offset, size, buffer, *this))
        unreadable_ = true;
}
