// Socket settings every file-link connection gets, so a vanished peer is noticed.
#pragma once

class QAbstractSocket;

// TCP keepalive, with probes after a minute of silence rather than the system's two hours.
// Call once the socket has a descriptor (connected or accepted).
void setUpFileLinkSocket(QAbstractSocket& socket);

// Drops the connection with a reset (linger 0) instead of a clean close, so a sender that
// takes a clean close for success sees the failure.
void resetFileLinkSocket(QAbstractSocket& socket);
