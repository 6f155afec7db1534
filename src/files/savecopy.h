// Saving a received file: a copy written beside the target and renamed over it when whole.
#pragma once

#include <QString>
#include <atomic>
#include <sys/types.h>

namespace savecopy {

// open(2) with the mode it takes when creating.
int openFile(const char* path, int flags, mode_t mode);

// The calls that decide whether the target may be written: the copy made beside it, and the
// check that a file standing there may be replaced. A test puts in the refusals a user
// without rights meets, which root never does.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode) = openFile;
    int (*access)(const char* path, int mode) = nullptr; // null: access(2)
};

// Copies `from` to `to`, replacing a file that is there only once the copy is complete, so
// a failure never leaves a half-written target. The bytes move on a worker thread while the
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
