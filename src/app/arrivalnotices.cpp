/*
 * Turns an arriving text or file into a desktop notice, unless the user is already here. Both
 * entry points shorten their text with firstWords and hand tell a pointer to a callback member, so
 * a click runs what that member holds by then.
 */
#include "app/arrivalnotices.h"

#include "core/desktop.h"

using namespace Qt::Literals::StringLiterals;

ArrivalNotices::ArrivalNotices(Desktop& desktop, std::function<bool()> userIsHere,
                               std::function<QString()> peer)
    : desktop_(desktop), userIsHere_(std::move(userIsHere)), peer_(std::move(peer)) {}

void ArrivalNotices::textArrived(const QString& text) {
    tell(firstWords(text), u"Открыть"_s, &ArrivalNotices::openChat);
}

void ArrivalNotices::fileArrived(const QString& name) {
    tell(firstWords(u"Получен файл "_s + name), u"Сохранить..."_s, &ArrivalNotices::saveFile);
}

void ArrivalNotices::tell(const QString& body, const QString& actionLabel,
                          std::function<void()> ArrivalNotices::*action) {
    if (userIsHere_ && userIsHere_())
        return;
    const QString title = peer_ ? peer_() : QString();
    if (!(this->*action)) {
        desktop_.notify(title, body);
        return;
    }
    // The weak pointer is tested before `this` is touched, as alive_ dies with the object.
    desktop_.notify(title, body, {actionLabel, [this, alive = std::weak_ptr<int>(alive_), action] {
                                      if (alive.lock() && this->*action)
                                          (this->*action)();
                                  }});
}

QString ArrivalNotices::firstWords(const QString& text) {
    QString out;
    bool gap = false;
    for (QChar c : text) {
        if (c.isSpace() || !c.isPrint()) {
            // Blanks at the start leave no gap and a run counts once: "  a \n b " gives "a b".
            gap = !out.isEmpty();
            continue;
        }
        if (gap)
            out += u' ';
        gap = false;
        out += c;
        if (out.size() > MaxBody) {
            // Eighty letters, a blank and another letter put the blank at index 80, so all eighty
            // stay.
            const qsizetype space = out.lastIndexOf(u' ');
            // A word longer than the whole notice is cut where the notice ends.
            out.truncate(space > 0 ? space : MaxBody);
            return out + u'…';
        }
    }
    return out;
}
