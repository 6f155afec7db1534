/*
 * Forwards each box to the copy's shared dialogs, with this window set as theirs while the box is
 * open. Calls that open a box go through over(), which swaps the window in, runs the call and puts
 * the earlier window back.
 */
#include "core/windowdialogs.h"

#include <QScopeGuard>

template <typename Show> auto WindowDialogs::over(Show show) {
    QWidget* before = all_.window();
    // The QPointer turns null when the window is destroyed, so a window that is gone is treated
    // like a hidden one: the shared dialogs keep their current window.
    if (window_ && window_->isVisible())
        all_.setWindow(window_);
    // A box runs the message loop: the copy's window may have been set anew meanwhile, and
    // this puts back what stood before this box, as each box nested in it did.
    const auto restore = qScopeGuard([&] { all_.setWindow(before); });
    // The guard runs after the result is ready, and also when the box throws. The deduced return
    // type lets the same code serve boxes that return nothing.
    return show();
}

bool WindowDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value) {
    // The lambda runs before over() returns, so its references stay valid, and value is passed on
    // as the caller's own variable.
    return over([&] { return all_.inputQuery(caption, prompt, value); });
}

bool WindowDialogs::connectQuery(const QString& caption, const QString& prompt, QString& value,
                                 const FoundCopies* found) {
    return over([&] { return all_.connectQuery(caption, prompt, value, found); });
}

void WindowDialogs::errorBox(const QString& text) {
    over([&] { all_.errorBox(text); });
}

void WindowDialogs::updateErrorBox(const QString& text) {
    all_.updateErrorBox(text); // opens nothing
}

void WindowDialogs::plainMessage(const QString& text) {
    over([&] { all_.plainMessage(text); });
}

Dialogs::Answer WindowDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                                          Buttons buttons) {
    return over([&] { return all_.messageBox(text, caption, icon, buttons); });
}

QString WindowDialogs::openFileName() {
    return over([&] { return all_.openFileName(); });
}

QString WindowDialogs::saveFileName(const QString& proposedName) {
    return over([&] { return all_.saveFileName(proposedName); });
}

QStringList WindowDialogs::openFileNames() {
    return over([&] { return all_.openFileNames(); });
}

QString WindowDialogs::folderName() {
    return over([&] { return all_.folderName(); });
}

int WindowDialogs::choose(const QString& text, const QString& caption, const QStringList& choices) {
    return over([&] { return all_.choose(text, caption, choices); });
}
