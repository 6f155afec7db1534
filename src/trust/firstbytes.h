// Tells, from the first bytes a connection brings, a TLS ClientHello from the classic wire, so
// one listener can take both; and peeks at them on a descriptor without taking them.
//
// A TLS connection opens with a handshake record holding the ClientHello (RFC 8446, 5.1):
//
//   octet 0     22 (0x16)      content type: handshake
//   octets 1-2  3, 1..4        legacy record version: 0x0301 from TLS 1.3 stacks, 0x0303 too
//   octets 3-4  5..16384       record length, big-endian (a ClientHello is never shorter)
//   octet 5     1              handshake type: client_hello
//
// A classic stream does not begin with 0x16: chat, tennis and control messages are typed text
// and words, and a file stream opens with the four digits of its name's length. So the first
// octet alone parts the two; the next five confirm the ClientHello, and a stream that begins
// with 0x16 and goes on otherwise is neither, to be closed.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace firstbytes {

inline constexpr qsizetype HelloHeaderSize = 6;

enum class Kind {
    NeedMore,    // nothing yet, or a beginning of a ClientHello's header
    Classic,     // the first octet is not 0x16: the classic wire
    ClientHello, // the six octets above
    Malformed,   // begins with 0x16 and is no ClientHello
};

Kind classify(QByteArrayView head);

// Up to `max` of the bytes waiting on a connected descriptor, left where they are for whoever
// reads it next; empty when none has come yet. Never waits.
QByteArray peek(qintptr descriptor, qsizetype max = HelloHeaderSize);

} // namespace firstbytes
