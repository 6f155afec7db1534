/*
 * Derives the icon's state and tooltip on demand from the current peer and an unread mark, which
 * outlasts a change of peer until the main window is activated.
 */
#include "app/traystate.h"

using namespace Qt::Literals::StringLiterals;

void TrayState::chatChanged(const QString& peer) {
    peer_ = peer;
}

void TrayState::textArrived(bool seen) {
    if (seen)
        return;
    unread_ = true;
    unreadFrom_ = peer_;
}

void TrayState::mainWindowActivated() {
    unread_ = false;
    unreadFrom_.clear();
}

TrayState::State TrayState::state() const {
    // Tested first, so an unread text hides whether a chat is up.
    if (unread_)
        return State::Unread;
    return peer_.isEmpty() ? State::Waiting : State::Connected;
}

QString TrayState::toolTip() const {
    switch (state()) {
    case State::Unread:
        // Empty when the text arrived with no peer set.
        return unreadFrom_.isEmpty() ? u"Tolchat: новое сообщение"_s
                                     : u"Tolchat: новое сообщение от %1"_s.arg(unreadFrom_);
    case State::Connected:
        return u"Tolchat: соединено с %1"_s.arg(peer_);
    case State::Waiting:
        break;
    }
    return u"Tolchat: ожидание соединения"_s;
}
