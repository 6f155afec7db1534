// The computers this copy has paired with, by their certificates' fingerprints, kept in the
// data folder; and what a connecting peer is to us: unknown, trusted, or changed.
//
// TrustedPeers.txt, UTF-8, mode 0600, written whole on every change:
//
//   file        = "# Tolchat trusted peers 1" LF *( comment / peer )
//   comment     = "#" *text LF                     ; kept for people, skipped on reading
//   peer        = fingerprint SP address [ SP name ] LF
//   fingerprint = 64( DIGIT / %x61-66 )    ; SHA-256 of the peer's certificate, lower-case hex
//   address     = the peer's IPv4 or IPv6 address as QHostAddress writes it, scope and all
//                 (IPv4 for an IPv4-mapped one)
//   name        = 1..64 UTF-16 units of text, neither starting nor ending with a space
//   text        = any UTF-8 character but a control character
//
// At most MaxPeers peers, no fingerprint twice, no line over MaxLineBytes and no file over
// MaxFileBytes; a file that breaks any of this is damaged and refused whole, and left for the
// user to look at (it is never replaced on reading). No file means no peer yet.
//
// The address and the name are what the peer was paired under, shown when it changes; the
// fingerprint alone decides whether a peer is trusted.
#pragma once

#include "trust/fingerprint.h"

#include <QHostAddress>
#include <QList>
#include <QString>

struct TrustedPeer {
    Fingerprint fingerprint;
    QString address;
    QString name;

    bool operator==(const TrustedPeer&) const = default;
};

class TrustedPeers {
public:
    static constexpr QStringView FileName = u"TrustedPeers.txt";
    static constexpr QByteArrayView Header = "# Tolchat trusted peers 1";
    static constexpr int MaxPeers = 256;
    static constexpr qsizetype MaxNameLength = 64;
    static constexpr qsizetype MaxLineBytes = 512;
    static constexpr qint64 MaxFileBytes = 64 * 1024;

    enum class Status {
        Unknown, // never paired: the users compare the code first
        Trusted, // this fingerprint was paired; its address or name may have moved since
        Changed, // the address or the name was paired with another fingerprint
    };
    struct Verdict {
        Status status = Status::Unknown;
        // Trusted: the entry of the fingerprint; Changed: the entry it was paired under.
        TrustedPeer paired;
    };

    // The peers kept in `dataDir`; none when it has no file. Throws Error when the file is
    // damaged, too large, or others could read it.
    static TrustedPeers load(const QString& dataDir);
    // Writes them into `dataDir` in place of what was there. Throws Error when it fails.
    void save(const QString& dataDir) const;

    // The file's contents, and their reading; `path` names the file in the error.
    QByteArray encode() const;
    static TrustedPeers decode(QByteArrayView bytes, const QString& path);

    Verdict check(const Fingerprint& fingerprint, const QHostAddress& address,
                  const QString& name) const;
    // Pairs with the peer: whatever was paired under its fingerprint, its address or its name
    // goes. The name loses control characters and is cut to MaxNameLength; at MaxPeers the
    // oldest entry makes room. Throws Error for a null fingerprint or address.
    void trust(const Fingerprint& fingerprint, const QHostAddress& address, const QString& name);
    // Forgets the fingerprint; false when it was not there.
    bool forget(const Fingerprint& fingerprint);

    // Oldest first.
    const QList<TrustedPeer>& peers() const { return peers_; }

private:
    QList<TrustedPeer> peers_;
};
