// What the capability channel carries after the hellos: framed messages, as pure functions and
// a reader that takes bytes as they come.
//
//   frame   = kind SP length LF body
//   kind    = %x61-7A 0*15( %x61-7A / DIGIT / "-" )   ; what the body is: 1..16 octets
//   length  = "0" / %x31-39 0*4DIGIT                  ; the body's octets, at most 16384
//   body    = length OCTET
//
// A side skips a frame whose kind it does not know, so a later capability adds kinds without
// breaking a copy that lacks it. Kinds sent today:
//
//   stream  body = size SP name                       ; sender to receiver, when both have
//                                                     ; "digest", before it dials the file
//                                                     ; link: the stream of `size` bytes under
//                                                     ; `name` comes checked; without it the
//                                                     ; receiver takes the stream as classic
//   digest  body = size SP hex SP name                ; sender to receiver, when both have
//                                                     ; "digest": the stream of `size` data
//                                                     ; bytes sent under `name` has this digest
//   offer   body = size SP offset SP hex SP name      ; receiver to sender, when both have
//                                                     ; "resume", in answer to `stream`: it
//                                                     ; holds the first `offset` bytes of that
//                                                     ; stream, whose digest is `hex` (0: it
//                                                     ; holds nothing)
//   resume  body = size SP offset SP name             ; sender to receiver, when both have
//                                                     ; "resume", after the offer and before
//                                                     ; the dial: the stream's data starts at
//                                                     ; `offset`, the offer's or 0; the header
//                                                     ; still gives the whole size
//   stop    body = size SP name                       ; sender to receiver, when both have
//                                                     ; "resume": the user stopped the send,
//                                                     ; and what is held of it goes
//   size    = "0" / %x31-39 0*9DIGIT                  ; as the stream header's, 0..9999999999
//   offset  = size
//   hex     = 32( DIGIT / %x61-66 )                   ; XXH3-128, canonical order
//   name    = *OCTET                                  ; the header's name, Windows-1251
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace channelframe {

inline constexpr qsizetype MaxKindLength = 16;
inline constexpr qsizetype MaxBodyLength = 16384;
inline constexpr QByteArrayView DigestKind = "digest";
inline constexpr QByteArrayView StreamKind = "stream";
inline constexpr QByteArrayView OfferKind = "offer";
inline constexpr QByteArrayView ResumeKind = "resume";
inline constexpr QByteArrayView StopKind = "stop";

struct Frame {
    QByteArray kind;
    QByteArray body;

    bool operator==(const Frame&) const = default;
};

// Throws Error when the kind breaks the grammar or the body is too long.
QByteArray encode(const Frame& frame);

struct Digest {
    qint64 size = 0;
    QByteArray digest; // 16 octets
    QByteArray name;

    bool operator==(const Digest&) const = default;
};

Frame encodeDigest(const Digest& d);
// None when the body is not a digest body.
std::optional<Digest> parseDigest(QByteArrayView body);

// A stream that comes checked.
struct Announce {
    qint64 size = 0;
    QByteArray name;

    bool operator==(const Announce&) const = default;
};

Frame encodeAnnounce(const Announce& a);
std::optional<Announce> parseAnnounce(QByteArrayView body);
// A stop's body is an announce's.
Frame encodeStop(const Announce& a);

// What the receiver holds of a cut stream.
struct Offer {
    qint64 size = 0;
    qint64 offset = 0;
    QByteArray digest; // 16 octets: of the first `offset` bytes
    QByteArray name;

    bool operator==(const Offer&) const = default;
};

Frame encodeOffer(const Offer& o);
std::optional<Offer> parseOffer(QByteArrayView body);

// Where the sender starts the stream's data.
struct Resume {
    qint64 size = 0;
    qint64 offset = 0;
    QByteArray name;

    bool operator==(const Resume&) const = default;
};

Frame encodeResume(const Resume& r);
std::optional<Resume> parseResume(QByteArrayView body);

// Reads frames from the bytes of a connection, however they are cut.
class Reader {
public:
    enum class Status { NeedMore, Complete, Malformed };

    // Takes from the front of `bytes` what belongs to the frame under way; once complete, the
    // frame is in frame() until the next feed starts another. Once malformed, it takes nothing.
    Status feed(QByteArrayView& bytes);
    const Frame& frame() const { return frame_; }

private:
    enum class Field { Kind, Length, Body };
    Status take(QByteArrayView& bytes);

    Status status_ = Status::NeedMore;
    Field field_ = Field::Kind;
    int digits_ = 0;
    qsizetype length_ = 0;
    Frame frame_;
};

} // namespace channelframe
