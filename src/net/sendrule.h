// The rule by which every sender picks its socket: a connection of the listener or the dialler.
#pragma once

#include <QHostAddress>
#include <QString>

namespace net {

class ServerSocket;
class ClientSocket;
class Connection;

// What a send does when the socket it goes through holds no connection: a listener without
// a fitting connection, or a dialler that is not connected.
enum class NoConnection {
    Fail, // throws "Нет соединения с собеседником.": the handler that sent stops there
    Drop, // nothing is sent and nothing is said
};

// The newest of the listener's connections from `peer`; null when it holds none.
Connection* newestFrom(const ServerSocket& listener, const QHostAddress& peer);

// Through `to` when `useListener`, else through `dialler`; with no connection there, `none`
// says what happens.
void sendVia(bool useListener, Connection* to, ClientSocket& dialler, const QString& text,
             NoConnection none);

} // namespace net
