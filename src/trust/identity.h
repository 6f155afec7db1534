// This copy's key and self-signed certificate: made at first use, kept in the data folder and
// read from there ever after, never replaced behind the user's back.
//
// Identity.pem, mode 0600, holds exactly two PEM blocks, as PEM_write writes them:
//
//   -----BEGIN PRIVATE KEY-----   the key: EC on P-256 (prime256v1), PKCS #8, unencrypted
//   -----BEGIN CERTIFICATE-----   X.509 v3, signed with that key (ECDSA with SHA-256);
//                                 subject and issuer CN=Tolchat, a random 127-bit serial,
//                                 valid from its making to 9999-12-31 23:59:59 (no end)
//
// Anything else is a damaged file: text around the blocks, another curve, a certificate that
// another key signed. The peer knows the copy by the certificate's fingerprint alone
// (fingerprint.h); no other field of it means anything. P-256 and not Ed25519: QSslKey in
// Qt 6.4 loads no Ed25519 key, and every TLS 1.3 stack signs with P-256.
//
// The key never leaves this object but into the TLS backend: it is neither logged nor sent.
#pragma once

#include "trust/fingerprint.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

class Identity {
public:
    static constexpr QStringView FileName = u"Identity.pem";
    // The file is a few hundred bytes; a longer one is not ours.
    static constexpr qint64 MaxFileBytes = 16 * 1024;

    // The identity kept in `dataDir` (made with the folder when there is none). Throws Error
    // when the file is there but is damaged, or others could read it: it is left as it is.
    static Identity loadOrCreate(const QString& dataDir);
    // A new identity kept nowhere, for a copy's stand-in in tests.
    static Identity generate();

    const QSslKey& key() const { return key_; }
    const QSslCertificate& certificate() const { return certificate_; }
    const Fingerprint& fingerprint() const { return fingerprint_; }

private:
    Identity() = default;
    // The file's contents for a new key and certificate.
    static QByteArray make();
    // Reads what make() writes, and only that; `path` names it in the error.
    static Identity read(const QByteArray& pem, const QString& path);

    QSslKey key_;
    QSslCertificate certificate_;
    Fingerprint fingerprint_;
};
