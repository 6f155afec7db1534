// Keeps a listener from giving up, or spinning, when an accept fails for want of descriptors.
#pragma once

class QTcpServer;

namespace net {

// How long a listener rests after an accept failed for lack of descriptors.
inline constexpr int AcceptPauseMs = 1000;

// Qt stops a listener for good when an accept fails. When the failure was for lack of
// descriptors (or of kernel memory), `server` rests for AcceptPauseMs and then tries again;
// the connections waiting meanwhile stay queued in the system. Any other failure is left as
// Qt leaves it.
void resumeAfterResourceErrors(QTcpServer& server);

} // namespace net
