/*
 * Keeps the first error whole and later ones as single lines, from which text() builds the box
 * anew at each call.
 */
#include "core/errorboxtext.h"

#include "core/error.h"

using namespace Qt::Literals::StringLiterals;

ErrorBoxText::ErrorBoxText(const QString& first) : first_(errorBoxText(first)) {}

void ErrorBoxText::add(const QString& message) {
    // With seven errors added, five are listed and unlisted_ is 2.
    if (listed_.size() >= MaxListed) {
        ++unlisted_;
        return;
    }
    QString line = errorBoxText(message.simplified());
    // The ellipsis counts: 199 characters and it make 200.
    if (line.size() > MaxLineLength)
        line = line.left(MaxLineLength - 1) + u'…';
    listed_.append(line);
}

QString ErrorBoxText::text() const {
    if (listed_.isEmpty())
        return first_;
    QString t =
        first_ + u"\n\nПока это окно было открыто, произошли ещё ошибки:\n"_s + listed_.join(u'\n');
    if (unlisted_ > 0)
        t += u"\n…и ещё %1."_s.arg(unlisted_);
    return t;
}
