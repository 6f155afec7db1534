// The tennis game of one copy: starting and stopping, the host's tick and the guest's side,
// over the tennis link.
#pragma once

#include "core/dialogs.h"
#include "core/guard.h"
#include "core/keystate.h"
#include "core/threadedtimer.h"
#include "games/tenniscourt.h"
#include "games/tennisview.h"

#include <QObject>
#include <functional>

class TennisGame : public QObject {
    Q_OBJECT
public:
    // Writes one text to the tennis link: when `tennisHost`, to the guest's connection on
    // this copy's tennis listener, else through this copy's tennis dialler. A link that is
    // down takes the text silently.
    using Send = std::function<void(bool tennisHost, const QString& text)>;
    // The most a read takes off the link; a frame is some thirty bytes, and what a read
    // leaves comes with the next one.
    static constexpr qint64 MaxRead = 4096;

    // Binds the clicks of ST and SToT to the handlers below, each run under `guard`. The
    // arrow keys are read from `keys`, which watches this copy's main window.
    TennisGame(const TennisView& view, Guard& guard, const KeyState& keys, Send send,
               QObject* parent = nullptr);

    // The court reset, and on the host the tick starts.
    void StartTennis();
    // The tick stops. Harmless when nothing runs; leaves TennisHost as it is, so the host
    // can start the next game while the link stays up.
    void StopTennis();
    void STClick();
    void SToTClick();

    // The tennis link's events, handed over by app.
    // A new tennis link, on either side, shows 0 : 0.
    void TSSockClientConnect();
    void TCSockConnect();
    // `lastConnection`: the listener holds no other tennis connection, so the link is gone.
    void TSSockClientDisconnect(bool lastConnection);
    void TCSockDisconnect();
    void TCSockError(int& code);
    // What one read brought: on the guest's dialler and on the host's listener.
    void TCSockRead(const QString& text);
    void TSSockClientRead(const QString& text);
    // The tennis link is gone, with the chat or by itself: this copy is no host any more.
    void linkLost();

    // The host's tick, run by Timer1.
    void Timer1Timer();
    // The sticks reset sets both of the ball's steps to 1.
    void resetBallSteps();

    // True on the copy whose tennis listener accepted the peer, until the link is lost.
    bool TennisHost() const { return tennisHost_; }

    // Positions, steps and scores; the widgets show it after every tick and every frame.
    tennis::Court court;
    // 25 ms; runs on the host only, between a start and a stop.
    ThreadedTimer Timer1;

private:
    void guestReceipt(const QString& text);
    void hostReceipt(const QString& text);
    void guestFrame(const QString& text);
    // A read handled under the guard, so that its error box counts in the nesting bound.
    void receive(const QString& text, void (TennisGame::*handler)(const QString&));
    void zeroScores();
    tennis::Keys arrows() const;
    void draw();

    TennisView view_;
    Guard& guard_;
    const KeyState& keys_;
    Send send_;
    bool tennisHost_ = false;
    int nestedReads_ = 0;
};
