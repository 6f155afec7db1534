// Where the program's own files are found: installed, or in the build folder it runs from.
#pragma once

#include <QString>

namespace programfiles {

// Readme.rtf beside the binary in `binaryDir` (a build folder has one there), else the one in
// the program's data folder of the installation that holds the binary. The latter also when
// neither is there, so that opening it fails quietly.
QString readme(const QString& binaryDir);

} // namespace programfiles
