#include "trust/privatefile.h"

#include "core/error.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace privatefile {

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<QByteArray> read(const QString& path, qint64 maxBytes) {
    Descriptor file;
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file.fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (file.fd < 0 && errno == ELOOP)
        throw Error(u"\"%1\" — ссылка, а не файл; она не читается"_s.arg(path));
    if (file.fd < 0)
        throw Error(u"Не удалось прочитать файл \"%1\": %2"_s.arg(path, systemError(errno)));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        throw Error(u"Не удалось прочитать файл \"%1\": %2"_s.arg(path, systemError(errno)));
    if (!S_ISREG(st.st_mode))
        throw Error(u"\"%1\" — не обычный файл; он не читается"_s.arg(path));
    if (st.st_uid != ::geteuid())
        throw Error(u"Файл \"%1\" принадлежит другому пользователю; он не читается"_s.arg(path));
    if ((st.st_mode & 07777) != 0600)
        throw Error(u"Файл \"%1\" открыт не только владельцу (права %2, нужны 600); "
                    u"он не читается"_s.arg(path, QString::number(st.st_mode & 07777, 8)));
    if (st.st_size > maxBytes)
        throw Error(u"Файл \"%1\" слишком велик; он не читается"_s.arg(path));

    // One byte more than allowed tells a file that grew since fstat.
    QByteArray bytes(maxBytes + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(u"Не удалось прочитать файл \"%1\": %2"_s.arg(path, systemError(errno)));
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        throw Error(u"Файл \"%1\" слишком велик; он не читается"_s.arg(path));
    bytes.truncate(got);
    return bytes;
}

namespace {

enum class Put { Replace, Create };

bool put(const QString& path, QByteArrayView bytes, Put how) {
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    Descriptor file;
    // mkstemp makes the file with mode 0600 and no one else's umask to widen it.
    file.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (file.fd < 0)
        throw Error(u"Не удалось записать файл \"%1\": %2"_s.arg(path, systemError(errno)));
    const auto fail = [&](int code) {
        ::unlink(temp.constData());
        throw Error(u"Не удалось записать файл \"%1\": %2"_s.arg(path, systemError(code)));
    };
    if (::fchmod(file.fd, 0600) != 0)
        fail(errno);
    for (qsizetype put = 0; put < bytes.size();) {
        const ssize_t n = ::write(file.fd, bytes.data() + put, size_t(bytes.size() - put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        put += n;
    }
    if (::fsync(file.fd) != 0)
        fail(errno);
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        fail(errno);
    const QByteArray target = QFile::encodeName(path);
    if (how == Put::Replace && ::rename(temp.constData(), target.constData()) != 0)
        fail(errno);
    if (how == Put::Create) {
        // A link, unlike a rename, never takes the place of a file that is there.
        if (::link(temp.constData(), target.constData()) != 0) {
            const int code = errno;
            if (code != EEXIST)
                fail(code);
            ::unlink(temp.constData());
            return false;
        }
        ::unlink(temp.constData());
    }
    // The rename itself reaches the disk with the folder.
    Descriptor folder;
    folder.fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    return true;
}

} // namespace

void write(const QString& path, QByteArrayView bytes) {
    put(path, bytes, Put::Replace);
}

bool create(const QString& path, QByteArrayView bytes) {
    return put(path, bytes, Put::Create);
}

} // namespace privatefile
