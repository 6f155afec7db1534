#include "files/filelinkio.h"

#include <QAbstractSocket>
#include <QFileDevice>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/sendfile.h>
#endif

namespace {
#ifdef Q_OS_LINUX
// sendfile(2) raises SIGPIPE when the receiver has gone, which would end the program: it is
// held back on this thread for the call, and one the call raised is taken from it unseen.
ssize_t sendfileQuietly(int out, int in, off_t* offset, size_t count) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigset_t before;
    sigpending(&before);
    const bool wasPending = sigismember(&before, SIGPIPE) == 1;
    const ssize_t n = ::sendfile(out, in, offset, count);
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec none{};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}
#endif
} // namespace

FileLinkCalls FileLinkCalls::system() {
    FileLinkCalls calls;
#ifdef Q_OS_LINUX
    calls.sendfile = sendfileQuietly;
    calls.splice = [](int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                      unsigned flags) {
        return ::splice(in, inOffset, out, outOffset, count, flags);
    };
#endif
    return calls;
}

namespace filelinkio {

int plainDescriptor(const QAbstractSocket& socket) {
    // Under TLS the bytes on the wire are not the stream's.
    if (socket.inherits("QSslSocket") || socket.state() != QAbstractSocket::ConnectedState)
        return -1;
    return int(socket.socketDescriptor());
}

int fileDescriptor(QIODevice* device) {
    auto* file = qobject_cast<QFileDevice*>(device);
    return file && file->isOpen() ? file->handle() : -1;
}

std::shared_ptr<const SharedFd> SharedFd::duplicate(int fd) {
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy < 0)
        return nullptr;
    return std::shared_ptr<const SharedFd>(new SharedFd(copy));
}

SharedFd::~SharedFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

Pipe::Pipe(int capacity) {
#ifdef Q_OS_LINUX
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    read_ = ends[0];
    write_ = ends[1];
    // Beyond /proc/sys/fs/pipe-max-size the system refuses; the pipe keeps what it has then.
    const int got = ::fcntl(write_, F_SETPIPE_SZ, capacity);
    capacity_ = got > 0 ? got : ::fcntl(write_, F_GETPIPE_SZ);
    if (capacity_ <= 0)
        capacity_ = 65536;
#else
    Q_UNUSED(capacity);
#endif
}

Pipe::~Pipe() {
    if (read_ >= 0)
        ::close(read_);
    if (write_ >= 0)
        ::close(write_);
}

} // namespace filelinkio
