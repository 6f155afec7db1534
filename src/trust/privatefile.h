// Files that only this user may read, as the copy keeps its key and its trusted peers: written
// whole or not at all with mode 0600, and refused on reading when anyone else could read them.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace privatefile {

// The file's bytes, or none when there is no file at `path`. Throws Error when it is not a
// regular file (a link included), belongs to another user, has any mode but 0600, holds more
// than `maxBytes`, or cannot be read. Nothing is read of a file that is refused.
std::optional<QByteArray> read(const QString& path, qint64 maxBytes);

// Writes `bytes` into a new file with mode 0600 beside `path`, flushes it to the disk and
// renames it over `path`: a reader finds the old file or the new one, never a part, and the
// bytes are never readable by others, not even for a moment. Throws Error when it fails, and
// `path` is left as it was.
void write(const QString& path, QByteArrayView bytes);
// The same for a file that must not be replaced: false, and nothing written, when there is
// a file at `path` already (another copy may have made it a moment ago).
bool create(const QString& path, QByteArrayView bytes);

} // namespace privatefile
