#include "app/phraserules.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace phrases {
namespace {

// A sort weight per character: the case-folded code doubled, with Ё slotted in right after Е
// rather than after Я where its code would put it.
int weight(QChar c) {
    const char16_t folded = c.toCaseFolded().unicode();
    if (folded == u'ё')
        return 2 * int(u'е') + 1;
    return 2 * int(folded);
}

} // namespace

QStringList builtIn() {
    return {u"Buy!"_s,      u"Hello!"_s, u"Hi!"_s,     u"No!"_s,   u"Oops!"_s,  u"What?"_s,
            u"Why?"_s,      u"Wow!"_s,   u"Yap!"_s,    u"Yes!"_s,  u"Yo!"_s,    u"Да!"_s,
            u"Здрасьте!"_s, u"Нет!"_s,   u"Ну что?"_s, u"Пока!"_s, u"Привет!"_s};
}

bool lessThan(const QString& a, const QString& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](QChar x, QChar y) { return weight(x) < weight(y); });
}

qsizetype insertRow(const QStringList& sorted, const QString& phrase) {
    return std::upper_bound(sorted.begin(), sorted.end(), phrase, lessThan) - sorted.begin();
}

bool containsIgnoringCase(const QStringList& entries, const QString& phrase) {
    return entries.contains(phrase, Qt::CaseInsensitive);
}

QPoint placeList(QPoint pointer, const Frame& frame, QSize listSize) {
    int left = pointer.x() - frame.clientOrigin.x() - 5;
    int top = pointer.y() - frame.clientOrigin.y() - 5;
    const int maxLeft = frame.outerSize.width() - listSize.width() - 10;
    if (maxLeft < left)
        left = maxLeft;
    if (left < 0)
        left = 0;
    const int maxTop = frame.outerSize.height() - listSize.height() - 10;
    if (maxTop < top)
        top = maxTop;
    if (top < frame.panelHeight)
        top = frame.panelHeight;
    return {left, top};
}

} // namespace phrases
