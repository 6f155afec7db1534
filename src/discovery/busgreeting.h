// Whether a D-Bus daemon answers, asked over a socket of our own. A daemon that takes the
// connection and then never speaks would hold Qt's D-Bus thread in its connecting, and with
// it every other use of D-Bus in the program and the program's end; asked first, it holds up
// only the thread that asks, and only for a while.
#pragma once

#include <QString>

namespace busgreeting {

// The system bus's address, where libdbus looks for it.
QString systemBusAddress();

// True when the daemon at `address` answers the opening of an authentication within
// `timeoutMs`. Only unix:path= and unix:abstract= addresses are asked; any other kind is
// taken as answering, and left to libdbus. Blocks the calling thread for at most `timeoutMs`.
bool answers(const QString& address, int timeoutMs);

} // namespace busgreeting
