#include "net/tennissend.h"

#include "net/clientsocket.h"
#include "net/connection.h"
#include "net/serversocket.h"

namespace net {

void sendTennis(bool tennisHost, ServerSocket& listener, ClientSocket& dialler, const QString& text,
                const QHostAddress& chatPeer) {
    if (!tennisHost) {
        dialler.sendText(text);
        return;
    }
    for (int i = listener.connectionCount() - 1; i >= 0; --i) {
        Connection* c = listener.connection(i);
        if (sameHost(c->peerAddress(), chatPeer)) {
            c->sendText(text);
            return;
        }
    }
}

} // namespace net
