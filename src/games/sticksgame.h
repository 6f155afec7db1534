// The 21-sticks game of one copy: the takes, the turns and the moves that come over the control
// link.
#pragma once

#include "core/dialogs.h"
#include "core/guard.h"
#include "games/sticksview.h"

#include <QObject>
#include <array>
#include <functional>

class SticksGame : public QObject {
    Q_OBJECT
public:
    // Writes one text to the control link, as the main window's send rule chooses the socket.
    using Send = std::function<void(const QString&)>;

    // Binds the clicks of Startbtn, OKBtn and every stick to the handlers below, each run
    // under `guard`. `resetBallSteps` sets the tennis ball's steps to 1; the sticks reset
    // does that too, so a game that ends during tennis turns the ball.
    SticksGame(const SticksView& view, Guard& guard, Dialogs& dialogs, Send send,
               std::function<void()> resetBallSteps, QObject* parent = nullptr);

    // The sticks reset: every stick released, unmarked, disabled, with the stick picture;
    // Startbtn is left to the caller.
    void reset();

    void StartbtnClick();
    // One take; `sender` is the clicked stick, already latched down by its click.
    void BtnClick(SpeedButton* sender);
    void OKBtnClick();

    // What the control link brings: "@Victory", "@S" with the board, "@IsStarted".
    void ReceiveVictory();
    // A board that cannot stand whole (short, a non-digit, no stick left) throws Error and
    // changes nothing.
    void ReceiveBoard(const QString& message);
    void ReceiveIsStarted();

    // Who took a stick, as far as this side knows. Only Mine is this player's taken mark.
    enum class Mark { None, Mine, Peers };
    Mark Tag(int index) const { return tags_.at(index); }
    // Sticks taken in the current turn: 0 outside a turn, at most 3.
    int TakenCount() const { return takenCount_; }

private:
    void endTurn();
    void setSticksEnabled(bool on);
    sticks::Board board() const;
    int indexOf(const SpeedButton* stick) const;

    SticksView view_;
    Dialogs& dialogs_;
    Send send_;
    std::function<void()> resetBallSteps_;
    std::array<Mark, sticks::StickCount> tags_{};
    int takenCount_ = 0;
};
