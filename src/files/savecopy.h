// Saving a received file: a copy written beside the target and renamed over it when whole.
#pragma once

#include <QString>
#include <atomic>

namespace savecopy {

// Copies `from` to `to`, replacing a file that is there only once the copy is complete, so
// a failure never leaves a half-written target. The bytes move on a worker thread while the
// event loop keeps turning, so the windows and the links stay live during a long copy.
// A replaced file keeps its permissions; a new one gets the usual ones for new files. A
// target that is a symbolic link is written through: the file it points to is replaced.
// Throws Error, with a message for the user, when the copy cannot be made; the target is
// then as it was.
void copyReplacing(const QString& from, const QString& to);

// The same work on the calling thread; what copyReplacing runs on its worker. Returns an
// empty text on success, else why it failed. `cancelled` is read between pieces.
QString copyNow(const QString& from, const QString& to,
                const std::atomic<bool>* cancelled = nullptr);

} // namespace savecopy
