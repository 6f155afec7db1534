#include "net/sendrule.h"

#include "net/clientsocket.h"
#include "net/connection.h"
#include "net/serversocket.h"

namespace net {

void sendVia(bool useListener, ServerSocket& listener, ClientSocket& dialler, const QString& text,
             const QHostAddress& peer) {
    if (!useListener) {
        dialler.sendText(text);
        return;
    }
    // The accepting copy keeps its role after its peer has gone: then there is simply
    // nobody to send to, which is no error.
    if (listener.connectionCount() == 0)
        return;
    Connection* to = listener.connection(0);
    for (int i = listener.connectionCount() - 1; i > 0; --i) {
        if (sameHost(listener.connection(i)->peerAddress(), peer)) {
            to = listener.connection(i);
            break;
        }
    }
    to->sendText(text);
}

} // namespace net
