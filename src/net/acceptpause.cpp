#include "net/acceptpause.h"

#include <QTcpServer>
#include <unistd.h>

namespace net {

AcceptPause::AcceptPause(QTcpServer& server, int pauseMs)
    : QObject(&server), server_(server), pauseMs_(pauseMs) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &AcceptPause::resume);
    connect(&server_, &QTcpServer::acceptError, this, &AcceptPause::onAcceptError);
}

void AcceptPause::onAcceptError() {
    // Qt has paused it already; it stays so until the rest is over. Retrying at once would
    // spin while descriptors stay short.
    server_.pauseAccepting();
    timer_.start(pauseMs_);
}

void AcceptPause::resume() {
    if (!server_.isListening())
        return;
    // Closing the server drops connections it accepted but nobody took yet; let them be
    // taken first.
    if (server_.hasPendingConnections())
        return timer_.start(pauseMs_);
    // A fresh engine needs a descriptor of its own: none free, still short.
    const int fd = ::dup(int(server_.socketDescriptor()));
    if (fd < 0)
        return timer_.start(pauseMs_);
    const QHostAddress address = server_.serverAddress();
    const quint16 port = server_.serverPort();
    server_.close();
    if (!server_.setSocketDescriptor(fd)) {
        ::close(fd);
        if (!server_.listen(address, port))
            timer_.start(pauseMs_);
    }
}

AcceptPause* restAfterFailedAccepts(QTcpServer& server, int pauseMs) {
    return new AcceptPause(server, pauseMs);
}

} // namespace net
