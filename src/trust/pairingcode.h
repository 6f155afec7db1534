// The short code two users compare when they pair their copies: six decimal digits worked out
// from both certificates' fingerprints and from the two nonces of the pairing exchange
// (pairingexchange.h), so both windows show the same code.
//
//   code   = 6DIGIT                 ; value mod 1000000, leading zeros written
//   value  = the first 8 octets of SHA-256( label || low || high || dialler || listener ),
//            as a big-endian number
//   label  = "Tolchat pairing 2"    ; 17 octets, no terminator
//   low    = the lesser of the two fingerprints, compared octet by octet as unsigned numbers
//   high   = the greater one (the same one twice for a copy that meets itself)
//   dialler  = the 32 octets of the nonce the side that dialled committed to and revealed
//   listener = the 32 octets of the nonce the side that listened answered with
//
// Sorting the fingerprints makes the code the same whichever side works it out; the nonces
// go by role, which both sides know. A relay in the middle holds its own certificate, so each
// side's code is worked out over the relay's fingerprint and not over its true peer's, and
// the two users read different codes; the modulo's bias over 64 bits is below one in 10^13.
//
// Six digits alone could be ground: a relay that tried about a million keys of its own would
// find certificates under which both victims read the same digits, were the code a function
// of the fingerprints alone. The nonces stop that. Each session's code hangs on one nonce the
// relay must commit to before it sees the other side's, and on one it cannot see before it
// has answered, so nothing it computes beforehand helps: one try, one chance in a million,
// and a failed try is a pairing the users see fail. The fingerprint itself is pinned after
// the one comparison.
#pragma once

#include "trust/fingerprint.h"

#include <QString>

namespace pairing {

inline constexpr QByteArrayView Label = "Tolchat pairing 2";
inline constexpr int Digits = 6;
inline constexpr qsizetype NonceSize = 32;

// Throws Error when either fingerprint is null or a nonce is not NonceSize octets.
QString code(const Fingerprint& a, const Fingerprint& b, QByteArrayView diallerNonce,
             QByteArrayView listenerNonce);

} // namespace pairing
