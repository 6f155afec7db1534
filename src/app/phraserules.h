// The phrase list's rules without widgets: the built-in phrases, their order, where the list pops
// up.
#pragma once

#include "core/text.h"

#include <QCollator>
#include <QLocale>
#include <QPoint>
#include <QSize>
#include <QStringList>

namespace phrases {

// The phrases a copy starts with when there is no Words.txt, in list order.
QStringList builtIn();

// The list's alphabetical order, as a sorted list box keeps it: by the collation of the
// user's language with letter case ignored, so punctuation comes before digits and digits
// before letters, and Ё sorts with Е.
class Order {
public:
    explicit Order(const QLocale& locale = QLocale());

    bool lessThan(const QString& a, const QString& b) const;
    // Where `phrase` takes its sorted place in `sorted`: after every entry that does not
    // sort after it, so entries equal but for letter case keep the order they were added in.
    qsizetype insertRow(const QStringList& sorted, const QString& phrase) const;
    // The same as inserting the entries one by one, each at its sorted place.
    void sort(QStringList& entries) const;

private:
    QCollator collator_;
};
// The lines of the Words.txt at `path` within `limit`, in the list's order, read as UTF-8 when
// another editor wrote it so (see text::decodeWindows1251OrUtf8). Throws Error when it cannot
// be read.
text::LinesRead readWords(const QString& path, const Order& order, text::LineLimit limit = {});

// Case-insensitive membership, as the duplicate test and the jokes refusal ask it.
bool containsIgnoringCase(const QStringList& entries, const QString& phrase);

// The window as the placement sees it, in screen pixels.
struct Frame {
    QPoint clientOrigin; // the client area's top-left corner on the screen
    QSize outerSize;     // the window's size with its frame
    int panelHeight;     // the command bar the list never covers
};
// The top-left corner, in client coordinates, of a list of `listSize` called up with the
// mouse pointer at `pointer`: just above-left of the pointer, kept 10 pixels inside the
// window's outer size, never left of the client area, never over the command bar.
QPoint placeList(QPoint pointer, const Frame& frame, QSize listSize);

} // namespace phrases
