#include "trust/pairingcode.h"

#include "core/error.h"

#include <QCryptographicHash>
#include <QtEndian>

using namespace Qt::Literals::StringLiterals;

namespace pairing {

QString code(const Fingerprint& a, const Fingerprint& b, QByteArrayView diallerNonce,
             QByteArrayView listenerNonce) {
    if (a.isNull() || b.isNull())
        throw Error(u"Код для сверки не получить: ключ собеседника неизвестен"_s);
    if (diallerNonce.size() != NonceSize || listenerNonce.size() != NonceSize)
        throw Error(u"Код для сверки не получить: сверка не закончена"_s);
    const auto& [low, high] = b < a ? std::pair(b, a) : std::pair(a, b);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(Label);
    hash.addData(low.bytes());
    hash.addData(high.bytes());
    hash.addData(diallerNonce);
    hash.addData(listenerNonce);
    const quint64 value = qFromBigEndian<quint64>(hash.result().constData());
    return u"%1"_s.arg(value % 1000000, Digits, 10, QChar(u'0'));
}

} // namespace pairing
