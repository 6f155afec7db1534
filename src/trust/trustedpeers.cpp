/*
 * Keeps the list of paired peers in memory and turns it into text and back. Loading hands the
 * file's bytes to a strict parser that throws at the first fault, so a list comes back whole or
 * not at all; saving writes the whole list again. Lookups go by fingerprint first and by address
 * or name second, and pairing drops the entries that clash with the new one. Parsing, lookup and
 * pairing spell addresses through one helper, so comparing text is enough. Changes stay in memory
 * until the list is saved.
 */
#include "trust/trustedpeers.h"

#include "core/error.h"
#include "trust/privatefile.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// The address as the file keeps it: IPv4 for an IPv4-mapped IPv6 address.
QString addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

bool hasControl(QStringView text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == u'\u2028' || c == u'\u2029')
            return true;
    return false;
}

bool sameName(const QString& a, const QString& b) {
    // Two empty names don't match; otherwise pairing one nameless peer would drop another.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

TrustedPeers TrustedPeers::load(const QString& dataDir) {
    const QString path = dataDir + u'/' + FileName;
    const auto bytes = privatefile::read(path, MaxFileBytes);
    return bytes ? decode(*bytes, path) : TrustedPeers{};
}

void TrustedPeers::save(const QString& dataDir) const {
    if (!QDir().mkpath(dataDir))
        throw Error(u"Не удалось создать папку \"%1\""_s.arg(dataDir));
    privatefile::write(dataDir + u'/' + FileName, encode());
}

QByteArray TrustedPeers::encode() const {
    QByteArray out = Header.toByteArray() + '\n';
    for (const TrustedPeer& p : peers_) {
        out += p.fingerprint.hex() + ' ' + p.address.toLatin1();
        // Without a name the second space goes too: decode refuses a space with nothing after it.
        if (!p.name.isEmpty())
            out += ' ' + p.name.toUtf8();
        out += '\n';
    }
    return out;
}

TrustedPeers TrustedPeers::decode(QByteArrayView bytes, const QString& path) {
    const auto damaged = [&](qsizetype line) {
        return Error(u"Файл доверенных собеседников \"%1\" повреждён (строка %2). Он оставлен "
                     u"как есть; пока он не исправлен или не убран, шифрованная связь "
                     u"невозможна"_s.arg(path)
                         .arg(line));
    };
    if (bytes.size() > MaxFileBytes)
        throw Error(u"Файл доверенных собеседников \"%1\" слишком велик"_s.arg(path));
    TrustedPeers out;
    qsizetype lineNumber = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        ++lineNumber;
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            throw damaged(lineNumber); // every line ends in LF
        const QByteArrayView line = bytes.sliced(at, end - at);
        // Moves on before the checks, because the header and comment lines leave through continue
        // and would otherwise be read again for ever.
        at = end + 1;
        if (line.size() > MaxLineBytes)
            throw damaged(lineNumber);
        const QString text = QString::fromUtf8(line);
        // Malformed UTF-8 decodes to replacement characters, so encoding it back gives other
        // bytes. A CR counts as a control character, so CRLF line ends are refused.
        if (text.toUtf8() != line || hasControl(text))
            throw damaged(lineNumber);
        // Comes before the comment test, since the header also starts with '#'.
        if (lineNumber == 1) {
            if (line != Header)
                throw damaged(lineNumber);
            continue;
        }
        if (line.startsWith('#'))
            continue;
        if (out.peers_.size() == MaxPeers)
            throw damaged(lineNumber);

        const qsizetype fpEnd = line.indexOf(' ');
        // With no space fpEnd is -1, which first() must not get; qMax makes it 0 and the next test
        // throws.
        const auto fingerprint = Fingerprint::fromHex(line.first(qMax(fpEnd, qsizetype(0))));
        if (fpEnd < 0 || !fingerprint)
            throw damaged(lineNumber);
        const QByteArrayView rest = line.sliced(fpEnd + 1);
        const qsizetype addressEnd = rest.indexOf(' ');
        const QByteArrayView addressBytes = addressEnd < 0 ? rest : rest.first(addressEnd);
        const QString address = QString::fromLatin1(addressBytes);
        const QHostAddress host(address);
        // One spelling of each address, so that lookups compare text.
        if (host.isNull() || addressText(host) != address)
            throw damaged(lineNumber);
        TrustedPeer peer{*fingerprint, address, {}};
        if (addressEnd >= 0) {
            // The name is all that follows the second space, so it may hold spaces itself.
            peer.name = QString::fromUtf8(rest.sliced(addressEnd + 1));
            if (peer.name.isEmpty() || peer.name.size() > MaxNameLength ||
                peer.name != peer.name.trimmed())
                throw damaged(lineNumber);
        }
        for (const TrustedPeer& p : std::as_const(out.peers_))
            if (p.fingerprint == peer.fingerprint)
                throw damaged(lineNumber);
        out.peers_ << peer;
    }
    if (lineNumber == 0)
        throw damaged(1);
    return out;
}

TrustedPeers::Verdict TrustedPeers::check(const Fingerprint& fingerprint,
                                          const QHostAddress& address, const QString& name) const {
    // A full pass of its own: a fingerprint match late in the list must win over an address match
    // in an earlier entry.
    for (const TrustedPeer& p : peers_)
        if (p.fingerprint == fingerprint)
            return {Status::Trusted, p};
    const QString where = addressText(address);
    for (const TrustedPeer& p : peers_)
        if ((!address.isNull() && p.address == where) || sameName(p.name, name))
            return {Status::Changed, p};
    return {};
}

void TrustedPeers::trust(const Fingerprint& fingerprint, const QHostAddress& address,
                         const QString& name) {
    // A null address would be saved as an empty field, and decode would then refuse the whole
    // file.
    if (fingerprint.isNull() || address.isNull())
        throw Error(u"Собеседник без ключа или без адреса не может стать доверенным"_s);
    QString shown;
    for (const QChar c : name)
        if (!hasControl(QStringView(&c, 1)))
            shown += c;
    // A lone surrogate has no UTF-8: it becomes the "?" Qt's encoder writes.
    shown = QString::fromUtf8(shown.toUtf8()).trimmed();
    // Cut at a whole character: never half of a surrogate pair.
    if (shown.size() > MaxNameLength)
        shown.truncate(shown.at(MaxNameLength).isLowSurrogate() ? MaxNameLength - 1
                                                                : MaxNameLength);
    // Trimmed again because the cut can leave a space at the end, which decode refuses.
    TrustedPeer peer{fingerprint, addressText(address), shown.trimmed()};
    // Runs before the size test, so pairing a known peer again in a full list doesn't push out an
    // unrelated one.
    peers_.removeIf([&](const TrustedPeer& p) {
        return p.fingerprint == peer.fingerprint || p.address == peer.address ||
               sameName(p.name, peer.name);
    });
    if (peers_.size() == MaxPeers)
        peers_.removeFirst();
    peers_ << peer;
}

bool TrustedPeers::forget(const Fingerprint& fingerprint) {
    return peers_.removeIf([&](const TrustedPeer& p) { return p.fingerprint == fingerprint; }) > 0;
}
