// Saving a received file: a second name for it (a hard link) beside the target where both are
// on one file system, else a copy written there; renamed over the target when whole.
#pragma once

#include <QString>
#include <atomic>
#include <sys/types.h>

namespace savecopy {

// open(2) with the mode it takes when creating.
int openFile(const char* path, int flags, mode_t mode);
// A new name `path` for the open file `fd` (linkat(2) through /proc/self/fd, which needs no
// privilege), 0 or -1 with errno set.
int linkFile(int fd, const char* path);

// The calls that decide whether the target may be written: the copy made beside it, and the
// check that a file standing there may be replaced. A test puts in the refusals a user
// without rights meets, which root never does.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode) = openFile;
    int (*link)(int fd, const char* path) = linkFile;
    int (*access)(const char* path, int mode) = nullptr; // null: access(2)
};

// Copies `from` to `to`, replacing a file that is there only once the copy is complete, so
// a failure never leaves a half-written target. On the same file system the copy is a second
// name for the received file itself, so no byte is copied and the received file stays; the
// bytes are copied only where that name cannot be made (another file system, one without
// hard links). The bytes move on a worker thread while the
// event loop keeps turning, so the windows and the links stay live during a long copy.
// A replaced file keeps its permissions; a new one gets the usual ones for new files. A
// target that is a symbolic link is written through: the file it points to is replaced.
// Throws Error, with a message for the user, when the copy cannot be made; the target is
// then as it was.
void copyReplacing(const QString& from, const QString& to, const FileCalls& calls = {});

// The same work on the calling thread; what copyReplacing runs on its worker. Returns an
// empty text on success, else why it failed. `cancelled` is read between pieces.
QString copyNow(const QString& from, const QString& to,
                const std::atomic<bool>* cancelled = nullptr, const FileCalls& calls = {});

} // namespace savecopy
