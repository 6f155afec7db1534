// The exchange that two copies run inside a fresh TLS session before either shows the pairing
// code: the side that dialled commits to a nonce, the side that listened answers with its own,
// the dialler reveals its nonce and the listener checks it against the commitment. The code
// (pairingcode.h) is then worked out over both fingerprints and both nonces. Bytes in, bytes
// out: the caller carries them over the session and keeps the time.
//
//   dialler -> listener   commit    body = SHA-256( commit-label || dialler nonce )
//   listener -> dialler   nonce     body = listener nonce
//   dialler -> listener   reveal    body = dialler nonce
//
//   message = magic version kind length body    ; 37 octets in version 1
//   magic   = %x54.50                           ; "TP"
//   version = %x01
//   kind    = %x01                              ; commit
//           / %x02                              ; nonce
//           / %x03                              ; reveal
//   length  = %x20                              ; the body's octets: 32 for every kind
//   body    = 32OCTET
//   commit-label = "Tolchat pairing 2 commit"   ; 24 octets, no terminator
//
// Each nonce is 32 octets from the system's CSPRNG (OpenSSL's RAND_bytes), new for every
// exchange. The dialler is done, and shows the code, once it has the listener's nonce and has
// sent its reveal; the listener once the reveal matches the commitment. Bytes behind the last
// message each side reads belong to whatever the session carries next.
//
// Why the order matters: a relay in the middle runs one exchange with each victim. Toward the
// dialler it must send its nonce before it sees the dialler's (which is only committed to);
// toward the listener it must commit to its own before it sees the listener's. So in each
// session one nonce is out of its hands when it chooses, and its chance that the two codes
// match is one in a million per try, whatever certificates it has ground beforehand.
//
// Anything else ends the exchange at the first byte that shows it, with a message for the
// user: another magic, kind or a short length (malformed), another version, a length beyond
// 32 (too long), a message out of its turn (a nonce to the listener, a second commit, a
// reveal before the commit), a reveal that does not match the commitment, and anything at all
// after the caller has said time is up. Nothing is buffered beyond one message.
#pragma once

#include "trust/fingerprint.h"
#include "trust/pairingcode.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace pairing {

inline constexpr QByteArrayView Magic = "TP";
inline constexpr char Version = 1;
inline constexpr qsizetype HeaderSize = 5;
inline constexpr qsizetype BodySize = 32;
inline constexpr qsizetype MessageSize = HeaderSize + BodySize;
inline constexpr QByteArrayView CommitLabel = "Tolchat pairing 2 commit";
// How long the caller lets the whole exchange take before it calls expire().
inline constexpr int ExchangeLimitMs = 10000;

enum class Kind : char { Commit = 1, Nonce = 2, Reveal = 3 };

// The commitment to `nonce`: SHA-256(CommitLabel || nonce).
QByteArray commitment(QByteArrayView nonce);

// A message's bytes. Throws Error when `body` is not BodySize octets.
QByteArray encode(Kind kind, QByteArrayView body);

// Reads one message from the bytes of a session, however they are cut.
class MessageReader {
public:
    enum class Status { NeedMore, Complete, Malformed, OtherVersion, TooLong };

    // Takes from the front of `bytes` what belongs to the message, up to its last octet or
    // the octet that makes it wrong, and leaves the rest. Once complete or wrong it takes
    // nothing more.
    Status feed(QByteArrayView& bytes);

    Status status() const { return status_; }
    // Meaningful once complete.
    Kind kind() const { return kind_; }
    const QByteArray& body() const { return body_; }
    // Octets taken so far, never more than MessageSize.
    qsizetype taken() const { return taken_; }

private:
    Status take(char c);

    Status status_ = Status::NeedMore;
    qsizetype taken_ = 0;
    Kind kind_ = Kind::Commit;
    QByteArray body_;
};

} // namespace pairing

class PairingExchange {
public:
    enum class Role { Dialler, Listener };
    enum class State { Running, Done, Failed };
    enum class Fault { None, Malformed, OtherVersion, TooLong, OutOfTurn, WrongReveal, Late };

    // Our side of one exchange over a session whose ends are `ours` and `theirs`, with a new
    // nonce from the CSPRNG. Throws Error when a fingerprint is null or the CSPRNG fails.
    PairingExchange(Role role, Fingerprint ours, Fingerprint theirs);
    // The same with the nonce given, for tests; throws Error when it is not NonceSize octets.
    PairingExchange(Role role, Fingerprint ours, Fingerprint theirs, QByteArray nonce);

    // What to send as soon as the session is up: the dialler's commitment, nothing from the
    // listener. Once only; empty after that.
    QByteArray start();
    // Takes from the front of `bytes` what belongs to the exchange and returns what to send
    // back (possibly nothing). Takes nothing once done or failed; bytes the dialler is given
    // before it has started are out of turn.
    QByteArray feed(QByteArrayView& bytes);
    // Time is up: a running exchange fails as late, and whatever comes after is refused.
    void expire();

    Role role() const { return role_; }
    State state() const { return state_; }
    Fault fault() const { return fault_; }
    // The six digits to show, once done; empty before.
    QString code() const { return code_; }
    // What ended the exchange, in the program's words; empty unless failed.
    QString failure() const;
    // Our own nonce, which tests compare with what went over the wire.
    const QByteArray& nonce() const { return nonce_; }

private:
    enum class Step { Start, AwaitCommit, AwaitNonce, AwaitReveal, Over };

    void fail(Fault fault);
    void take(pairing::Kind kind, const QByteArray& body, QByteArray& reply);

    Role role_;
    Fingerprint ours_;
    Fingerprint theirs_;
    QByteArray nonce_;
    QByteArray commitment_; // the listener's: what the dialler committed to
    Step step_;
    State state_ = State::Running;
    Fault fault_ = Fault::None;
    QString code_;
    pairing::MessageReader reader_;
};
