// Socket settings every file-link connection gets, so a vanished peer is noticed.
#pragma once

class QAbstractSocket;
class QHostAddress;

// TCP keepalive, with probes after a minute of silence rather than the system's two hours,
// and no waiting to fill a segment.
// Call once the socket has a descriptor (connected or accepted).
void setUpFileLinkSocket(QAbstractSocket& socket);

// Drops the connection with a reset (linger 0) instead of a clean close, so a sender that
// takes a clean close for success sees the failure.
void resetFileLinkSocket(QAbstractSocket& socket);

// Binds a socket about to dial to `address`, its port left for the connect to choose, and
// takes it past any proxy the system names. A port chosen at the bind would have to be free
// of every connection in TIME_WAIT from that address, a search that grows with each file of
// a batch; the connect's choice only has to be unique for the peer's address and port.
// A null address leaves the address to the system as well. Unless the socket `dialsAtOnce`,
// the port is chosen at the bind: a socket handed a descriptor is read from at once, and one
// that is not connected yet reads as closed. False, the socket's error set, when the address
// cannot be bound.
bool bindFileLinkSocket(QAbstractSocket& socket, const QHostAddress& address, bool dialsAtOnce);
