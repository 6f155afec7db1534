#include "net/sendrule.h"

#include "core/error.h"
#include "net/clientsocket.h"
#include "net/connection.h"
#include "net/serversocket.h"

using namespace Qt::Literals::StringLiterals;

namespace net {

Connection* newestFrom(const ServerSocket& listener, const QHostAddress& peer) {
    for (int i = listener.connectionCount() - 1; i >= 0; --i) {
        Connection* c = listener.connection(i);
        if (sameHost(c->peerAddress(), peer))
            return c;
    }
    return nullptr;
}

void sendVia(bool useListener, Connection* to, ClientSocket& dialler, const QString& text,
             NoConnection none) {
    // Whichever side this copy took, a text that reaches nobody is said so the same way.
    if (!(useListener ? to != nullptr : dialler.isActive())) {
        if (none == NoConnection::Fail)
            throw Error(u"Нет соединения с собеседником."_s);
        return;
    }
    if (useListener)
        to->sendText(text);
    else
        dialler.sendText(text);
}

} // namespace net
