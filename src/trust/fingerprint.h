// How a copy knows its peer: the SHA-256 of the peer certificate's DER encoding, 32 bytes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

class QSslCertificate;

class Fingerprint {
public:
    static constexpr qsizetype Size = 32;

    // A null fingerprint, which no certificate has.
    Fingerprint() = default;
    static Fingerprint of(const QSslCertificate& certificate);
    // From exactly 64 lower-case hexadecimal digits, as hex() writes them; none otherwise.
    static std::optional<Fingerprint> fromHex(QByteArrayView hex);

    bool isNull() const { return bytes_.isEmpty(); }
    // The 32 octets; empty when null.
    const QByteArray& bytes() const { return bytes_; }
    QByteArray hex() const { return bytes_.toHex(); }

    bool operator==(const Fingerprint&) const = default;
    // In the order of the octets, as unsigned numbers.
    bool operator<(const Fingerprint& other) const { return bytes_ < other.bytes_; }

private:
    explicit Fingerprint(QByteArray bytes) : bytes_(std::move(bytes)) {}

    QByteArray bytes_;
};
