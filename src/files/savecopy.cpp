#include "files/savecopy.h"

#include "core/error.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace savecopy {

namespace {

constexpr size_t PieceSize = 8 * 1024 * 1024;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Moves every byte of `in` to `out`, in the kernel where the file systems allow it.
QString moveBytes(int in, int out, const std::atomic<bool>* cancelled) {
    bool kernelCopy = true;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (cancelled && cancelled->load())
            return u"сохранение прервано"_s;
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, PieceSize, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EBADF)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer = std::make_unique<char[]>(PieceSize);
            n = ::read(in, buffer.get(), PieceSize);
            if (n > 0) {
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(out, buffer.get() + done, size_t(n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                        return systemError(w < 0 ? errno : ENOSPC);
                    done += w;
                }
            }
        }
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno);
        }
    }
}

QString copyFrom(int in, const QString& to, const std::atomic<bool>* cancelled,
                 const FileCalls& calls) {
    // A link is written through, as a plain overwrite would: the file it names is replaced.
    QString target = QFileInfo(to).isSymLink() ? QFileInfo(to).canonicalFilePath() : to;
    if (target.isEmpty())
        target = QFileInfo(to).symLinkTarget();
    const QByteArray targetName = QFile::encodeName(target);

    struct stat old {};
    const bool replacing = ::stat(targetName.constData(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode))
        return u"это папка"_s;
    mode_t mode = 0666;
    if (replacing) {
        if ((calls.access ? calls.access : ::access)(targetName.constData(), W_OK) != 0)
            return systemError(errno);
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    const QString folder = QFileInfo(target).absolutePath();
    const auto newPartName = [&] {
        return QFile::encodeName(folder + u"/."_s + QFileInfo(target).fileName().left(64) + u"."_s +
                                 QString::number(QRandomGenerator::system()->generate64(), 16) +
                                 u".part"_s);
    };
    // On the same file system the received file takes the target's name as a second one of
    // its own: nothing is copied. The mode goes with the file, whose folder keeps it private.
    {
        const QByteArray linkName = newPartName();
        if ((calls.link ? calls.link : linkFile)(in, linkName.constData()) == 0) {
            QString failure;
            if (::chmod(linkName.constData(), mode) != 0 ||
                ::rename(linkName.constData(), targetName.constData()) != 0)
                failure = systemError(errno);
            // Also when the target was this very file already, which rename(2) leaves be.
            ::unlink(linkName.constData());
            return failure;
        }
    }
    QByteArray partName;
    int outFd = -1;
    for (int attempt = 0; attempt < 8 && outFd < 0; ++attempt) {
        partName = newPartName();
        outFd = calls.open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (outFd < 0 && errno != EEXIST)
            return systemError(errno);
    }
    if (outFd < 0)
        return systemError(EEXIST);
    Fd out(outFd);
    QString failure = moveBytes(in, out.get(), cancelled);
    if (failure.isEmpty() && ::fchmod(out.get(), mode) != 0)
        failure = systemError(errno);
    if (failure.isEmpty() && ::close(out.release()) != 0)
        failure = systemError(errno);
    if (failure.isEmpty() && ::rename(partName.constData(), targetName.constData()) != 0)
        failure = systemError(errno);
    if (!failure.isEmpty())
        ::unlink(partName.constData());
    return failure;
}

int openSource(const QString& from, QString* failure) {
    const int fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        *failure = u"не удаётся открыть полученный файл: "_s + systemError(errno);
    return fd;
}

} // namespace

int openFile(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int linkFile(int fd, const char* path) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

QString copyNow(const QString& from, const QString& to, const std::atomic<bool>* cancelled,
                const FileCalls& calls) {
    QString failure;
    const Fd in(openSource(from, &failure));
    if (in.get() < 0)
        return failure;
    return copyFrom(in.get(), to, cancelled, calls);
}

void copyReplacing(const QString& from, const QString& to, const FileCalls& calls) {
    struct Shared {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> done{false};
        QString failure;
    };
    Shared shared;
    // Opened here, before the loop turns: a file received meanwhile replaces the one being
    // saved under its name, and must not slip into this copy.
    const Fd in(openSource(from, &shared.failure));
    if (in.get() < 0)
        throw Error(u"Не удалось сохранить файл \"%1\": %2"_s.arg(to, shared.failure));
    QEventLoop loop;
    std::thread worker([&shared, &loop, &in, to, calls] {
        shared.failure = copyFrom(in.get(), to, &shared.cancelled, calls);
        shared.done = true;
        // Queued, so a quit that comes before the loop runs is not lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the program quits: the copy is given up then.
    if (!shared.done)
        shared.cancelled = true;
    worker.join();
    if (!shared.failure.isEmpty())
        throw Error(u"Не удалось сохранить файл \"%1\": %2"_s.arg(to, shared.failure));
}

} // namespace savecopy
