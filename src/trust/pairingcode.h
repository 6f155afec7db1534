// The short code two users compare when they pair their copies: six decimal digits worked out
// from both certificates' fingerprints, so both windows show the same code.
//
//   code   = 6DIGIT                 ; value mod 1000000, leading zeros written
//   value  = the first 8 octets of SHA-256( label || low || high ), as a big-endian number
//   label  = "Tolchat pairing 1"    ; 17 octets, no terminator
//   low    = the lesser of the two fingerprints, compared octet by octet as unsigned numbers
//   high   = the greater one (the same one twice for a copy that meets itself)
//
// Sorting the two makes the code the same whichever side works it out. A relay in the middle
// holds its own certificate, so each side's code is worked out over the relay's fingerprint
// and not over its true peer's, and the two users read different codes; the modulo's bias
// over 64 bits is below one in 10^13. Six digits are a check between people, not a secret:
// a relay that tries about a million keys of its own may find one whose code matches, which
// is why the code is compared only once and the fingerprint itself is pinned afterwards.
#pragma once

#include "trust/fingerprint.h"

#include <QString>

namespace pairing {

inline constexpr QByteArrayView Label = "Tolchat pairing 1";
inline constexpr int Digits = 6;

// Throws Error when either fingerprint is null.
QString code(const Fingerprint& a, const Fingerprint& b);

} // namespace pairing
