#include "net/acceptpause.h"

#include <QTcpServer>
#include <QTimer>

namespace net {

void resumeAfterResourceErrors(QTcpServer& server) {
    QObject::connect(&server, &QTcpServer::acceptError, &server,
                     [s = &server](QAbstractSocket::SocketError error) {
                         if (error != QAbstractSocket::SocketResourceError)
                             return;
                         // Qt has paused it already; it stays so until the timer ends.
                         s->pauseAccepting();
                         QTimer::singleShot(AcceptPauseMs, s, [s] {
                             if (s->isListening())
                                 s->resumeAccepting();
                         });
                     });
}

} // namespace net
