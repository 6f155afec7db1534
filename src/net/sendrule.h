// The one rule by which every sender picks its socket: the first accepted connection or the
// dialler.
#pragma once

#include <QHostAddress>
#include <QString>

namespace net {

class ServerSocket;
class ClientSocket;

// Through connection 0 of `listener` when `useListener`, else through `dialler`. A socket
// without a connection sends nothing and reports nothing. A listener that outlives its chats
// can still hold connections from earlier peers: given `peer`, the newest connection from
// it is taken instead, when there is one.
void sendVia(bool useListener, ServerSocket& listener, ClientSocket& dialler, const QString& text,
             const QHostAddress& peer = {});

} // namespace net
