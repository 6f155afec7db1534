/*
 * An event filter, owned by the button it watches, turns a plain Enter press into click() and
 * consumes the key.
 */
#include "core/enterpress.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>

namespace {

class EnterPress final : public QObject {
public:
    explicit EnterPress(QAbstractButton* button) : QObject(button), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != button_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Keypad Enter carries KeypadModifier, so that one is masked out; Ctrl+Enter and the like
        // pass on untouched.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        if (!key->isAutoRepeat())
            button_->click();
        // Repeats are consumed as well, without a click, so a held key goes no further.
        return true;
    }

private:
    QAbstractButton* button_;
};

} // namespace

void pressOnEnter(QAbstractButton* button) {
    button->installEventFilter(new EnterPress(button));
}
