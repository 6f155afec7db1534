// Names that come from the peer, made safe before they touch the disk.
#pragma once

#include <QString>

namespace peername {

// The bare file name in a name the peer sent: whatever stands before the last "/" or "\"
// goes, and so does a drive ("C:"); control characters are removed; "." and ".." and a
// name of blanks alone become empty; a name too long for a file name is shortened, its
// extension kept. An empty result means there is no name to propose.
QString bareFileName(const QString& name);

// A path the peer sent for a file under a folder ("folder/sub/a.txt", "/" or "\\" between
// the parts), as it may stand under the folder the user saves into: every part passes the
// rules of bareFileName unchanged but for its control characters and its length, and is
// no device name of the systems the peer may run (a part such as "CON" or "lpt1.txt" gets
// a "_" before it). Empty, so that the file goes by its bare name instead, when the path
// is absolute (a leading slash, a drive), climbs ("." or ".." parts), has an empty or blank
// part, or has more than `MaxDepth` parts or `MaxPathBytes` bytes.
QString relativePath(const QString& name);
inline constexpr int MaxDepth = 32;
inline constexpr qsizetype MaxPathBytes = 4000;

// Where a received file with the peer's `name` goes under a folder: relativePath() when
// `keepFolders` and it has one, else bareFileName(), else `fallback`.
QString placeUnder(const QString& name, bool keepFolders, const QString& fallback);

} // namespace peername
