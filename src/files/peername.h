// Names that come from the peer, made safe before they touch the disk.
#pragma once

#include <QString>

namespace peername {

// The bare file name in a name the peer sent: whatever stands before the last "/" or "\"
// goes, and so does a drive ("C:"); control characters are removed; "." and ".." and a
// name of blanks alone become empty; a name too long for a file name is shortened, its
// extension kept. An empty result means there is no name to propose.
QString bareFileName(const QString& name);

} // namespace peername
