// The kernel-copying calls the file link moves a stream's data with, behind one seam, so that
// a test can cut them short or refuse them, and the descriptors they work on.
#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>
#include <sys/types.h>

class QAbstractSocket;
class QFileDevice;
class QIODevice;

struct FileLinkCalls {
    // sendfile(2) from file `in` at `*offset` (moved on by what was sent) to socket `out`,
    // with a SIGPIPE of a vanished receiver kept from the program. Unset: the sender reads the
    // file into a buffer and writes that.
    std::function<ssize_t(int out, int in, off_t* offset, size_t count)> sendfile;
    // splice(2). Unset: the receiver reads the socket into a buffer and writes that.
    std::function<ssize_t(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                          unsigned flags)>
        splice;
    // The system's calls where it has them (Linux), otherwise none.
    static FileLinkCalls system();
};

namespace filelinkio {

// The descriptor of a plain connected socket the kernel may write to or read from past the
// socket's own buffers: -1 for an encrypted one, or one without a descriptor.
int plainDescriptor(const QAbstractSocket& socket);
// The descriptor of a local file behind `device`, or -1.
int fileDescriptor(QIODevice* device);

// A descriptor of an open file that whoever still reads from it shares; closed with the last.
class SharedFd {
public:
    // Takes a duplicate of `fd`; invalid when that fails.
    static std::shared_ptr<const SharedFd> duplicate(int fd);
    ~SharedFd();
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;
    int get() const { return fd_; }

private:
    explicit SharedFd(int fd) : fd_(fd) {}
    int fd_;
};

// A pipe for splice(2), its capacity set with F_SETPIPE_SZ as far as the system allows.
class Pipe {
public:
    explicit Pipe(int capacity);
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool isValid() const { return read_ >= 0; }
    int readEnd() const { return read_; }
    int writeEnd() const { return write_; }
    // What it holds at most.
    int capacity() const { return capacity_; }

private:
    int read_ = -1;
    int write_ = -1;
    int capacity_ = 0;
};

} // namespace filelinkio
