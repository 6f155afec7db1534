// TrustedPeers.txt from any bytes on disk: read whole or refused, what is read written back
// as it stood (less its comments), and a peer paired under any name read back the same.
#include "core/error.h"
#include "fuzzcheck.h"
#include "trust/trustedpeers.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray withoutComments(const QByteArray& file) {
    QByteArray out;
    const QList<QByteArray> lines = file.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) // the last is empty: every line ends in LF
        if (i == 0 || !lines[i].startsWith('#'))
            out += lines[i] + '\n';
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const QByteArray file = QByteArray::fromStdString(input.ConsumeRandomLengthString());
    TrustedPeers peers;
    try {
        peers = TrustedPeers::decode(file, u"fuzz"_s);
        FUZZ_CHECK(peers.peers().size() <= TrustedPeers::MaxPeers);
        FUZZ_CHECK(peers.encode() == withoutComments(file));
    } catch (const Error&) {
        FUZZ_CHECK(file != TrustedPeers{}.encode()); // what we write is never refused
    }

    // Pair with a peer under whatever name it gives; the file keeps it exactly.
    const QByteArray hex = QByteArray::fromStdString(input.ConsumeBytesAsString(32)).toHex();
    const auto fingerprint = Fingerprint::fromHex(hex);
    if (!fingerprint)
        return 0;
    const QHostAddress address(input.ConsumeIntegral<quint32>());
    const QString name =
        fuzz::utf16(QByteArray::fromStdString(input.ConsumeRemainingBytesAsString()));
    peers.trust(*fingerprint, address, name);
    FUZZ_CHECK(peers.check(*fingerprint, address, name).status == TrustedPeers::Status::Trusted);
    const TrustedPeers back = TrustedPeers::decode(peers.encode(), u"fuzz"_s);
    FUZZ_CHECK(back.peers() == peers.peers());
    return 0;
}
