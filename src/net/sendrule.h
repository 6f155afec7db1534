// The one rule by which every sender picks its socket: the first accepted connection or the
// dialler.
#pragma once

#include <QString>

namespace net {

class ServerSocket;
class ClientSocket;

// Through connection 0 of `listener` when `useListener`, else through `dialler`. A socket
// without a connection sends nothing and reports nothing.
void sendVia(bool useListener, ServerSocket& listener, ClientSocket& dialler, const QString& text);

} // namespace net
