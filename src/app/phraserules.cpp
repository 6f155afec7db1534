/*
 * Keeps phrases in collation order and works out where their list pops up. Sorting, row lookup and
 * reading words all compare through Order::lessThan, so a row from insertRow fits a list that sort
 * arranged.
 */
#include "app/phraserules.h"

#include "core/text.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace phrases {
namespace {

// The C locale only compares character codes, which puts some punctuation after the
// letters and Ё after Я; the neutral rules of English stand in for it.
QLocale collationLocale(const QLocale& locale) {
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace

QStringList builtIn() {
    return {u"Buy!"_s,      u"Hello!"_s, u"Hi!"_s,     u"No!"_s,   u"Oops!"_s,  u"What?"_s,
            u"Why?"_s,      u"Wow!"_s,   u"Yap!"_s,    u"Yes!"_s,  u"Yo!"_s,    u"Да!"_s,
            u"Здрасьте!"_s, u"Нет!"_s,   u"Ну что?"_s, u"Пока!"_s, u"Привет!"_s};
}

Order::Order(const QLocale& locale) : collator_(collationLocale(locale)) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

bool Order::lessThan(const QString& a, const QString& b) const {
    return collator_.compare(a, b) < 0;
}

qsizetype Order::insertRow(const QStringList& sorted, const QString& phrase) const {
    const auto less = [this](const QString& a, const QString& b) { return lessThan(a, b); };
    // `sorted` must already be in this order. For "hi!" in {"Hi!", "Yo!"} the row is 1, after its
    // equal; an empty list gives 0.
    return std::upper_bound(sorted.begin(), sorted.end(), phrase, less) - sorted.begin();
}

void Order::sort(QStringList& entries) const {
    const auto less = [this](const QString& a, const QString& b) { return lessThan(a, b); };
    // A stable sort, because equal entries must keep their incoming order to match insertRow.
    std::stable_sort(entries.begin(), entries.end(), less);
}

text::LinesRead readWords(const QString& path, const Order& order, text::LineLimit limit) {
    text::LinesRead read = text::readLines(path, limit, text::Encoding::Windows1251OrUtf8);
    order.sort(read.lines);
    return read;
}

bool containsIgnoringCase(const QStringList& entries, const QString& phrase) {
    return entries.contains(phrase, Qt::CaseInsensitive);
}

QPoint placeList(QPoint pointer, const Frame& frame, QSize listSize) {
    int left = pointer.x() - frame.clientOrigin.x() - 5;
    int top = pointer.y() - frame.clientOrigin.y() - 5;
    const int maxLeft = frame.outerSize.width() - listSize.width() - 10;
    // With an outer width of 400 and a list 150 wide, maxLeft is 240, so a left of 295 becomes
    // 240.
    if (maxLeft < left)
        left = maxLeft;
    // Must follow the right limit: maxLeft is negative for a list too wide for the window.
    if (left < 0)
        left = 0;
    const int maxTop = frame.outerSize.height() - listSize.height() - 10;
    if (maxTop < top)
        top = maxTop;
    // Tested last, so a list too tall runs past the bottom, not over the bar.
    if (top < frame.panelHeight)
        top = frame.panelHeight;
    return {left, top};
}

} // namespace phrases
