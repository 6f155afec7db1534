#include "core/guard.h"

void Guard::report(const QString& message) noexcept {
    try {
        if (standing_) {
            // The box is open further down the stack: the error joins it, and this handler
            // goes on at once, so a stream of failing messages nests no boxes.
            standing_->add(message);
            dialogs_.updateErrorBox(standing_->text());
            return;
        }
        standing_.emplace(message);
        dialogs_.errorBox(standing_->text());
    } catch (...) {
    }
    standing_.reset();
}
