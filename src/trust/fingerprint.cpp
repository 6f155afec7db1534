#include "trust/fingerprint.h"

#include <QCryptographicHash>
#include <QSslCertificate>

Fingerprint Fingerprint::of(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return {};
    return Fingerprint(certificate.digest(QCryptographicHash::Sha256));
}

std::optional<Fingerprint> Fingerprint::fromHex(QByteArrayView hex) {
    if (hex.size() != 2 * Size)
        return std::nullopt;
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    return Fingerprint(QByteArray::fromHex(hex.toByteArray()));
}
