// How a tennis text finds its socket: chosen by which side hosts the game, never an error.
#pragma once

#include <QHostAddress>
#include <QString>

namespace net {

class ServerSocket;
class ClientSocket;

// When `tennisHost`, to the newest connection of `listener` from `chatPeer`; otherwise
// through `dialler`. With no such connection the text goes to nobody, silently: a game's
// texts must never raise a box at 40 frames a second, nor reach a computer the chat has
// left.
void sendTennis(bool tennisHost, ServerSocket& listener, ClientSocket& dialler, const QString& text,
                const QHostAddress& chatPeer);

} // namespace net
