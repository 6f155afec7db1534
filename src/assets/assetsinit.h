// Registers the pictures compiled into the static assets library with Qt's resource system.
#pragma once

#include <QtGlobal>

// The resources sit in a static library, whose registration object the linker drops unless
// something refers to it; the program and the tests call this once before the first ":/" path.
// It must stay outside any namespace, as the generated registration function is global.
inline void initAssets() {
    Q_INIT_RESOURCE(assets);
}
