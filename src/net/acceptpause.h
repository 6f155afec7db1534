// Keeps a listener from giving up, or spinning, when an accept fails (typically for want of
// descriptors).
#pragma once

#include <QObject>
#include <QTimer>

class QTcpServer;

namespace net {

// How long a listener rests after a failed accept.
inline constexpr int AcceptPauseMs = 1000;

// Qt stops a listener for good when an accept fails, and its socket engine keeps that first
// error, taking every later "nothing more to accept" for it. This rests `server` for a while
// and then goes on with a fresh engine over the same listening socket: the connections that
// waited meanwhile stay queued in the system and are taken then.
class AcceptPause : public QObject {
    Q_OBJECT
public:
    // Becomes a child of `server` and watches it.
    explicit AcceptPause(QTcpServer& server, int pauseMs = AcceptPauseMs);

    bool isResting() const { return timer_.isActive(); }

private:
    void onAcceptError();
    void resume();

    QTcpServer& server_;
    QTimer timer_;
    int pauseMs_;
};

// Gives `server` an AcceptPause of its own.
AcceptPause* restAfterFailedAccepts(QTcpServer& server, int pauseMs = AcceptPauseMs);

} // namespace net
