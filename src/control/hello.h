// The first message each side of the capability channel sends: the protocol versions it speaks
// and the capabilities it has, as pure functions and a reader that takes bytes as they come.
//
//   hello    = "TOLCHAT" SP versions [ SP release ] *( SP name ) LF
//                                                      ; at most 256 octets, LF included
//   versions = version                                 ; speaks that version alone
//            / version "-" version                     ; lowest and highest, lowest < highest
//   version  = %x31-39 0*2DIGIT                        ; 1..999, no leading zero
//   release  = number "." number                       ; the program's own, as users know it
//   number   = "0" / %x31-39 0*2DIGIT                  ; 0..999, no leading zero
//   name     = %x61-7A 0*15( %x61-7A / DIGIT / "-" )   ; a capability: 1..16 octets
//
// At most 32 names, none twice. Every hello has one spelling, so what a reader completes is
// exactly the encoding of what it read. A side uses the capabilities both hellos name and
// ignores the ones it does not know, so a later version adds names without breaking an earlier
// one; two hellos whose version ranges do not meet have no common ground.
//
// The reader checks each byte as it arrives: a hello that cannot be one any more is refused at
// the first byte that shows it, and nothing is ever held beyond the bounds above. Bytes behind
// the LF belong to whatever the channel carries next.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

struct Hello {
    int lowest = 1;
    int highest = 1;
    // "0.1"; empty when the peer does not say.
    QString release;
    QStringList capabilities;

    bool operator==(const Hello&) const = default;
};

namespace hello {

inline constexpr QByteArrayView Magic = "TOLCHAT";
inline constexpr qsizetype MaxLength = 256;
inline constexpr int MaxCapabilities = 32;
inline constexpr qsizetype MaxNameLength = 16;
inline constexpr int MaxVersion = 999;

// The version this copy speaks, and the capabilities built so far.
inline constexpr int CurrentVersion = 1;
inline constexpr QStringView Digest = u"digest"; // the whole stream's digest checks the file
inline constexpr QStringView Resume = u"resume"; // a cut stream goes on where it stopped
inline constexpr QStringView Tls = u"tls";       // every link goes under TLS 1.3, the peer paired
// A stream's name may be a path under a folder, "/" between its parts.
inline constexpr QStringView Folders = u"folders";
// After a stream's reply the next stream's header may follow on the same connection.
inline constexpr QStringView Batch = u"batch";

// This copy's hello: the versions it speaks, its release and its capabilities.
Hello ours();

// The hello's bytes, LF included. Throws Error when `h` breaks the grammar above (a version
// out of range, a bad or repeated name, too many names, too long), so that nothing we send
// fails to read back.
QByteArray encode(const Hello& h);

// What both sides use: the highest version both speak, and our capabilities that the peer
// names too, in our order.
struct Agreement {
    int version = 0;
    QStringList capabilities;

    bool operator==(const Agreement&) const = default;
};

// None when the two version ranges do not meet.
std::optional<Agreement> commonGround(const Hello& ours, const Hello& theirs);

// Reads one hello from the bytes of a connection, however they are cut.
class Reader {
public:
    enum class Status { NeedMore, Complete, Malformed };

    // Takes from the front of `bytes` what belongs to the hello, up to its LF or the byte that
    // makes it malformed, and leaves the rest in `bytes`. Once the reader is complete or
    // malformed it takes nothing more.
    Status feed(QByteArrayView& bytes);

    Status status() const { return status_; }
    // The hello read; meaningful once complete.
    const Hello& hello() const { return hello_; }
    // Bytes taken so far, never more than MaxLength.
    qsizetype taken() const { return taken_; }

private:
    enum class Field { Magic, Lowest, Highest, NameStart, Name, Major, Minor };

    Status take(char c);
    Status endVersions(char c);
    Status takeRelease(char c);
    bool endName();

    Status status_ = Status::NeedMore;
    Field field_ = Field::Magic;
    qsizetype taken_ = 0;
    int digits_ = 0;
    int number_ = 0;
    QByteArray name_;
    Hello hello_;
};

} // namespace hello
