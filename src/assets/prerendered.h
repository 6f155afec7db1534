// Pictures drawn from their SVGs while the program is built, for the windows to show at start.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Loading one of these costs a copy of its pixels; loading an SVG costs Qt's SVG support, its
// image and icon plugins, a parse and a raster, which made a good part of the main window's
// start. Each holds the very pixels its SVG gives through Qt.
namespace prerendered {

// The glyph or prank button picture at path (":/glyphs/connect.svg", ":/jpan/j1.svg"), as
// QPixmap(path) draws it; null for a path that is not drawn in advance.
QPixmap picture(const QString& path);

// The program's icon at 16, 32, 64 and 128 pixels, the sizes a window hands the desktop, each
// as QIcon(":/icon/tolchat.svg") draws it.
QIcon programIcon();

} // namespace prerendered
