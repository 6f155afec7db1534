// What the panel icon says of a copy: waiting, connected, or a text the user has not read.
#pragma once

#include <QString>

class TrayState {
public:
    enum class State { Waiting, Connected, Unread };

    // The chat peer as the user reads it; empty when no chat is up.
    void chatChanged(const QString& peer);
    // A text from the peer; `seen` when the main window is the active one as it arrives.
    void textArrived(bool seen);
    // The user is back in the main window: whatever arrived has been seen.
    void mainWindowActivated();

    State state() const;
    // Names the state and the peer, in the user's words.
    QString toolTip() const;

private:
    QString peer_;
    // Who sent the unread text: the chat may have ended since.
    QString unreadFrom_;
    bool unread_ = false;
};
