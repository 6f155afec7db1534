// The stream client and server together over loopback, as two copies use them.
#include "control/streamdigest.h"
#include "core/error.h"
#include "core/guard.h"
#include "core/text.h"
#include "files/streamclient.h"
#include "files/streamheader.h"
#include "files/streamserver.h"
#include "files/threadedcheck.h"
#include "net/connection.h"
#include "net/linksecurity.h"
#include "posterror.h"
#include "support/scripteddialogs.h"
#include "support/testnet.h"
#include "trust/identity.h"
#include "trust/tlssession.h"

#include <QBuffer>
#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A receiving copy on the peer address and a sending copy on this one.
struct Link {
    // Declared first and so destroyed last: the folder goes only after the server and client that
    // may still hold files in it.
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    StreamServer server{guard};
    StreamClient client{guard};
    QStringList names;
    QList<QByteArray> received;

    Link() {
        server.receivedDir = dir.path();
        // Only testAddress(1) is let in, which is why the client below is bound to it: a
        // connection from another loopback address would be turned away.
        server.acceptFrom = [](const QHostAddress& from) {
            return net::sameHost(from, testAddress(1));
        };
        // Reads the stream out and leaves the file where it is; the server then removes it, which
        // is why the tests expect files() to hold nothing received.
        server.OnMSG = [this](StreamServer&, const QString& sFrom, QFile& strm) {
            names.append(sFrom);
            received.append(strm.readAll());
        };
        server.listen(testAddress(2));
        client.Host = testAddress(2).toString();
        client.bindAddress = testAddress(1);
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files); }
};

// Fills the buffer from a 32-bit xorshift generator, keeping the low byte of each state. The fixed
// start gives the same bytes every run, and unlike with a constant fill, a piece lost, doubled or
// moved changes the result. The start must not be zero, as shifts and xors of zero stay zero.
QByteArray pseudoRandom(qsizetype size) {
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    return b;
}

class DigestCheck final : public StreamCheck {
public:
    void update(const char* data, qsizetype size) override { digest_.update(data, size); }
    QByteArray result() const override { return digest_.result(); }

private:
    StreamDigest digest_;
};

// How a side's kernel calls behave in a case.
enum class Calls {
    System,   // as the system has them
    Short,    // each moves at most a few kilobytes, and every third finds the socket full or empty
    Refused,  // the system will not move these bytes in the kernel: the buffer's way takes over
    None,     // unset: the buffer's way from the start
    Damaging, // receiver: one byte of each piece stored goes wrong in the file
};

// TLS 1.3 with a key of its own, required of every peer; the certificate must be `expected`.
struct TestSecurity : net::LinkSecurity {
    // Generated for each object, so the two sides of a link hold different keys and expected has
    // to be filled in from the other side.
    Identity identity = Identity::generate();
    Fingerprint expected;
    QSslSocket* newSocket() const override {
        auto* s = new QSslSocket;
        s->setSslConfiguration(TlsSession::configuration(identity));
        return s;
    }
    bool requiredFrom(const QHostAddress&) const override { return true; }
    // An empty string lets the peer in; any other text is the reason for refusing it.
    QString judge(const QHostAddress&, const QSslCertificate& certificate) const override {
        return Fingerprint::of(certificate) == expected ? QString() : u"чужой ключ"_s;
    }
};

struct Counted {
    // Shared, because the wrappers below copy the pointer into their lambdas and the test reads
    // the same count afterwards. A const Counted still counts, as const covers the pointer and not
    // the int.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
};

// Just under 4096, so pieces drift off page boundaries: the second starts at 4093, the third at
// 8186.
constexpr size_t ShortPiece = 4093;

// Starts from the system's calls and replaces sendfile alone, so whatever else the set holds stays
// real. Each wrapper counts its call before acting, refused ones included.
FileLinkCalls senderCalls(Calls mode, const Counted& counted) {
    FileLinkCalls calls = FileLinkCalls::system();
    auto real = calls.sendfile;
    auto n = counted.calls;
    switch (mode) {
    case Calls::System:
    case Calls::Damaging:
        calls.sendfile = [real, n](int out, int in, off_t* offset, size_t count) {
            ++*n;
            return real(out, in, offset, count);
        };
        break;
    case Calls::Short:
        calls.sendfile = [real, n](int out, int in, off_t* offset, size_t count) -> ssize_t {
            // Calls 3, 6, 9 and so on report a full socket without moving anything; the sender has
            // to wait and try again from the same offset.
            if (++*n % 3 == 0) {
                errno = EAGAIN;
                return -1;
            }
            return real(out, in, offset, std::min(count, ShortPiece));
        };
        break;
    case Calls::Refused:
        // Nothing is moved and the offset is left alone, so the buffer's way can start from the
        // first byte.
        calls.sendfile = [n](int, int, off_t*, size_t) -> ssize_t {
            ++*n;
            errno = EINVAL;
            return -1;
        };
        break;
    case Calls::None:
        calls.sendfile = nullptr;
        break;
    }
    return calls;
}

// The receiver splices in two steps, from socket to pipe and from pipe to file. Only the second
// passes outOff, and the wrappers tell the steps apart by it.
FileLinkCalls receiverCalls(Calls mode, const Counted& counted) {
    FileLinkCalls calls = FileLinkCalls::system();
    auto real = calls.splice;
    auto n = counted.calls;
    switch (mode) {
    case Calls::System:
        calls.splice = [real, n](int in, loff_t* inOff, int out, loff_t* outOff, size_t count,
                                 unsigned flags) {
            ++*n;
            return real(in, inOff, out, outOff, count, flags);
        };
        break;
    case Calls::Short:
        calls.splice = [real, n](int in, loff_t* inOff, int out, loff_t* outOff, size_t count,
                                 unsigned flags) -> ssize_t {
            // Both steps advance the count, but only a read from the socket may fail with EAGAIN:
            // if the third call writes to the file, it goes through and the next refusal can come
            // at the sixth.
            if (++*n % 3 == 0 && !outOff) {
                errno = EAGAIN;
                return -1;
            }
            return real(in, inOff, out, outOff, std::min(count, ShortPiece), flags);
        };
        break;
    case Calls::Refused:
        // The socket splices, the file does not: what is in the pipe is written out instead.
        calls.splice = [real, n](int in, loff_t* inOff, int out, loff_t* outOff, size_t count,
                                 unsigned flags) -> ssize_t {
            ++*n;
            if (outOff) {
                errno = EINVAL;
                return -1;
            }
            return real(in, inOff, out, outOff, count, flags);
        };
        break;
    case Calls::Damaging:
        calls.splice = [real, n](int in, loff_t* inOff, int out, loff_t* outOff, size_t count,
                                 unsigned flags) -> ssize_t {
            ++*n;
            // Taken before the call, because splice moves *outOff on past the bytes it wrote. With
            // *outOff at 8192 and 4096 bytes moved, it would read 12288 afterwards, and the damage
            // would miss the piece.
            const loff_t at = outOff ? *outOff : 0;
            const ssize_t moved = real(in, inOff, out, outOff, count, flags);
            if (outOff && moved > 0) {
                char c = 0;
                if (::pread(out, &c, 1, at) == 1) {
                    // Flipping one bit always changes the byte and leaves the length alone, so
                    // sizes and counters still agree and only the digest can tell.
                    c = char(c ^ 0x20);
                    if (::pwrite(out, &c, 1, at) != 1)
                        return -1;
                }
            }
            return moved;
        };
        break;
    case Calls::None:
        calls.splice = nullptr;
        break;
    }
    return calls;
}

} // namespace

// Each case builds a fresh Link and sends through postError, which gives back an empty string on
// success and the error's text otherwise. What the receiver does is awaited with QTRY_COMPARE,
// which keeps the test thread's event loop turning for the server.
class TestStreamLink : public QObject {
    Q_OBJECT
private slots:
    void carriesAStreamWhole();
    void abortedStreamLeavesNothing_data();
    void abortedStreamLeavesNothing();
    void receiverThatCannotStoreFailsTheSend();
    void kernelWaysCarryTheStreamWhole_data();
    void kernelWaysCarryTheStreamWhole();
    void sendOfAShrunkenFileFails();
    void encryptedLinkCarriesTheStreamWhole_data();
    void encryptedLinkCarriesTheStreamWhole();
};

void TestStreamLink::carriesAStreamWhole() {
    Link link;
    QByteArray data = pseudoRandom(4 * 1024 * 1024 + 3);
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    link.client.FromName = u"Фото с дачи.jpg"_s;
    QCOMPARE(postError(link.client, stream), QString());
    QTRY_COMPARE(link.received.size(), 1);
    QCOMPARE(link.names.first(), u"Фото с дачи.jpg"_s);
    QVERIFY(link.received.first() == data);
    QCOMPARE(link.client.SentSize(), data.size());
    QTRY_COMPARE(link.server.receptionCount(), 0); // the sender closed
    QVERIFY(link.files().isEmpty());
    QVERIFY(link.dialogs.shown().isEmpty());
}

void TestStreamLink::abortedStreamLeavesNothing_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("from memory, through a buffer") << false;
    // Sent by the kernel: nothing of the send, no descriptor of its socket, outlives it.
    QTest::newRow("from a file, by sendfile") << true;
}

void TestStreamLink::abortedStreamLeavesNothing() {
    QFETCH(bool, fromFile);
    Link link;
    // Far more than the 1 MiB past which the abort comes, so there is plenty left to cut off.
    QByteArray data = pseudoRandom(32 * 1024 * 1024);
    QBuffer buffer(&data);
    QFile file(link.dir.filePath(u"source.bin"_s));
    QIODevice* stream = &buffer;
    if (fromFile) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(data), data.size());
        QVERIFY(file.seek(0));
        stream = &file;
    } else {
        QVERIFY(buffer.open(QIODevice::ReadOnly));
    }
    link.client.FromName = u"big"_s;
    // Aborts from inside the client's own signal, in the middle of sending, once a report is past
    // 1 MiB.
    connect(&link.client, &StreamClient::packetSent, this, [&] {
        if (link.client.SentSize() > 1024 * 1024)
            link.client.Abort();
    });
    QCOMPARE(postError(link.client, *stream), StreamClient::abortedText());
    QTRY_COMPARE(link.server.receptionCount(), 0);
    // Some bytes came but fewer than the data alone, which shows the stream was cut midway rather
    // than before or after.
    QVERIFY(link.server.bytesReceived() > 0);
    QVERIFY(link.server.bytesReceived() < data.size());
    // The source lies in the receiving folder, so it is expected there; the partial copy is what
    // must be gone.
    QCOMPARE(link.files(), fromFile ? QStringList{u"source.bin"_s} : QStringList());
    QVERIFY(link.received.isEmpty());
}

// Disk trouble on the receiver becomes a failed send, not a file the sender believes arrived.
void TestStreamLink::receiverThatCannotStoreFailsTheSend() {
    Link link;
    // Changed after listen: the folder matters when a stream comes, and with none there the server
    // has nowhere to create its file.
    link.server.receivedDir = link.dir.filePath(u"missing"_s);
    QByteArray data = "hello"_ba;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    link.client.FromName = u"a"_s;
    const QString error = postError(link.client, stream);
    QVERIFY(!error.isEmpty());
    QVERIFY(error != StreamClient::abortedText());
    QVERIFY(link.received.isEmpty());
}

void TestStreamLink::kernelWaysCarryTheStreamWhole_data() {
    QTest::addColumn<Calls>("send");
    QTest::addColumn<Calls>("receive");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("threaded");
    QTest::addColumn<QString>("error");
    const QString none;
    const QString damaged = StreamCorrupted().message();
    QTest::newRow("sendfile, splice") << Calls::System << Calls::System << false << false << none;
    QTest::newRow("sendfile, splice, checked")
        << Calls::System << Calls::System << true << false << none;
    QTest::newRow("sendfile, splice, checked on a worker")
        << Calls::System << Calls::System << true << true << none;
    QTest::newRow("short sendfiles, socket full")
        << Calls::Short << Calls::System << true << true << none;
    QTest::newRow("short splices, socket empty")
        << Calls::System << Calls::Short << true << true << none;
    QTest::newRow("short both ways, classic")
        << Calls::Short << Calls::Short << false << false << none;
    QTest::newRow("sendfile refused") << Calls::Refused << Calls::System << true << true << none;
    QTest::newRow("file takes no splice")
        << Calls::System << Calls::Refused << true << true << none;
    QTest::newRow("buffers both ways") << Calls::None << Calls::None << true << true << none;
    QTest::newRow("sendfile to a buffer") << Calls::System << Calls::None << true << true << none;
    QTest::newRow("buffer to splice") << Calls::None << Calls::System << true << true << none;
    // The receiver's digest is of what its file holds, not of what passed by.
    QTest::newRow("stored bytes damaged")
        << Calls::System << Calls::Damaging << true << true << damaged;
}

// Whatever way each side moves the bytes, the receiver's file holds exactly the sender's, the
// counters on both sides come to the stream's size without running ahead of it, and both
// digests are of the bytes that went.
void TestStreamLink::kernelWaysCarryTheStreamWhole() {
    QFETCH(Calls, send);
    QFETCH(Calls, receive);
    QFETCH(bool, checked);
    QFETCH(bool, threaded);
    QFETCH(QString, error);
    Link link;
    const Counted sent, received;
    link.client.linkCalls = senderCalls(send, sent);
    link.server.linkCalls = receiverCalls(receive, received);
    QByteArray senderDigest, receiverDigest;
    if (checked) {
        // Makes a new check at every call, so sender and receiver, given the same factory, never
        // share one. The return type is spelled out because the two branches make different
        // pointer types.
        const NewStreamCheck newCheck = [threaded]() -> std::unique_ptr<StreamCheck> {
            if (threaded)
                return std::make_unique<ThreadedCheck>(std::make_unique<DigestCheck>());
            return std::make_unique<DigestCheck>();
        };
        link.client.newCheck = newCheck;
        link.server.newCheck = newCheck;
        // The digest does not travel in the stream, so these hooks hand the announcement and then
        // the digest straight to the server. Unchecked rows leave them unset.
        link.client.onAnnounce = [&](const QByteArray& name, qint64 size) {
            link.server.streamAnnounced(name, size);
        };
        link.client.onDigest = [&](const QByteArray& name, qint64 size, const QByteArray& d) {
            senderDigest = d;
            link.server.digestArrived(name, size, d);
        };
    }
    const QByteArray data = pseudoRandom(3 * 1024 * 1024 + 5);
    QFile source(link.dir.filePath(u"source.bin"_s));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QCOMPARE(source.write(data), data.size());
    // Closing writes out what QFile still buffers; sendfile reads through the descriptor and would
    // miss it.
    source.close();
    QVERIFY(source.open(QIODevice::ReadOnly));
    link.client.FromName = u"отчёт.bin"_s;

    QList<qint64> progress;
    connect(&link.client, &StreamClient::packetSent, this,
            [&] { progress.append(link.client.SentSize()); });
    QCOMPARE(postError(link.client, source), error);
    // A damaged file fails the send, is never handed over and is removed, leaving the source alone
    // in the folder.
    if (!error.isEmpty()) {
        QTRY_COMPARE(link.server.receptionCount(), 0);
        QVERIFY(link.received.isEmpty());
        QCOMPARE(link.files(), QStringList{u"source.bin"_s});
        return;
    }
    QTRY_COMPARE(link.received.size(), 1);
    QCOMPARE(link.names.first(), u"отчёт.bin"_s);
    // Size first: a lost or doubled piece then shows as a number before the contents are compared.
    QCOMPARE(link.received.first().size(), data.size());
    QVERIFY(link.received.first() == data);
    QCOMPARE(link.client.SentSize(), data.size());
    QVERIFY(!progress.isEmpty());
    // Equal neighbours are allowed; a step back is not, as it would mean bytes were reported sent
    // and then taken back.
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(progress.first() > 0);
    QVERIFY(progress.last() <= data.size());
    QTRY_COMPARE(link.server.receptionCount(), 0);
    // The header's length depends on the encoded name: 4 for the length field, the name's bytes,
    // 10 for the size. The server counts it with the 3145733 bytes of data.
    const qint64 header = streamheader::encode(text::encode(u"отчёт.bin"_s), data.size()).size();
    QCOMPARE(link.server.bytesReceived(), header + data.size());
    if (checked) {
        // One update over everything must equal the digest the sender built from pieces, so the
        // cuts between pieces have no effect on it.
        StreamDigest whole;
        whole.update(data);
        QCOMPARE(senderDigest, whole.result());
    }
    // The kernel's way was taken where it was offered, and given up where it was refused.
    QCOMPARE(*sent.calls > 0, send != Calls::None);
    QCOMPARE(*received.calls > 0, receive != Calls::None);
    // The first EINVAL settles it: sendfile is not tried again for the rest of the stream.
    if (send == Calls::Refused)
        QCOMPARE(*sent.calls, 1);
    QCOMPARE(link.files(), QStringList{u"source.bin"_s});
    QVERIFY(link.dialogs.shown().isEmpty());
}

// A file that ends before the size its header declared is a failed send, not a stream the
// receiver takes for whole.
void TestStreamLink::sendOfAShrunkenFileFails() {
    Link link;
    const QByteArray data = pseudoRandom(2 * 1024 * 1024);
    QFile source(link.dir.filePath(u"source.bin"_s));
    // Open for writing too, because the wrapper below shortens the file through this same object.
    QVERIFY(source.open(QIODevice::ReadWrite));
    QCOMPARE(source.write(data), data.size());
    QVERIFY(source.flush());
    link.client.FromName = u"a"_s;
    const Counted sent;
    FileLinkCalls calls = senderCalls(Calls::System, sent);
    auto real = calls.sendfile;
    // Cut short by someone else once the send is under way.
    calls.sendfile = [real, &source](int out, int in, off_t* offset, size_t count) {
        // An offset above zero means an earlier call has already moved data. The size test makes
        // the cut happen once; after it sendfile returns 0 from the 1 MiB mark on, though the
        // header promised 2 MiB.
        if (*offset > 0 && source.size() > 1024 * 1024)
            source.resize(1024 * 1024);
        return real(out, in, offset, count);
    };
    link.client.linkCalls = calls;
    QCOMPARE(postError(link.client, source), u"Не удалось прочитать отправляемый файл"_s);
    QTRY_COMPARE(link.server.receptionCount(), 0);
    QVERIFY(link.received.isEmpty());
}

void TestStreamLink::encryptedLinkCarriesTheStreamWhole_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("from memory") << false << false << qsizetype(3 * 1024 * 1024 + 5);
    QTest::newRow("from a file, checked") << true << true << qsizetype(5 * 1024 * 1024 + 17);
    // Less than one TLS record.
    QTest::newRow("a few bytes") << false << false << qsizetype(100);
}

// Under TLS the receiver takes what the socket decrypts in large pieces once its loop is done:
// every byte still arrives once and in order, far more than the receiver buffers at a time,
// the digests agree, and nothing passes in plaintext where the kernel's way would send it.
void TestStreamLink::encryptedLinkCarriesTheStreamWhole() {
    QFETCH(bool, fromFile);
    QFETCH(bool, checked);
    QFETCH(qsizetype, size);
    Link link;
    TestSecurity senderSide, receiverSide;
    // Crossed over: each side expects the other's fingerprint. With its own, judge would refuse
    // the peer.
    senderSide.expected = receiverSide.identity.fingerprint();
    receiverSide.expected = senderSide.identity.fingerprint();
    link.client.security = &senderSide;
    link.client.securePeer = [] { return testAddress(2); };
    link.server.security = &receiverSide;
    const Counted sent, received;
    // These wrappers are here to be left unused: under TLS, sendfile would put plaintext on the
    // wire and splice would store ciphertext in the file.
    link.client.linkCalls = senderCalls(Calls::System, sent);
    link.server.linkCalls = receiverCalls(Calls::System, received);
    QByteArray senderDigest;
    if (checked) {
        link.client.newCheck = [] {
            return std::make_unique<ThreadedCheck>(std::make_unique<DigestCheck>());
        };
        link.server.newCheck = link.client.newCheck;
        link.client.onAnnounce = [&](const QByteArray& name, qint64 n) {
            link.server.streamAnnounced(name, n);
        };
        link.client.onDigest = [&](const QByteArray& name, qint64 n, const QByteArray& d) {
            senderDigest = d;
            link.server.digestArrived(name, n, d);
        };
    }
    QByteArray data = pseudoRandom(size);
    QBuffer buffer(&data);
    QFile file(link.dir.filePath(u"source.bin"_s));
    QIODevice* stream = &buffer;
    if (fromFile) {
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(data), data.size());
        QVERIFY(file.seek(0));
        stream = &file;
    } else {
        QVERIFY(buffer.open(QIODevice::ReadOnly));
    }
    link.client.FromName = u"тайное.bin"_s;
    QCOMPARE(postError(link.client, *stream), QString());
    QTRY_COMPARE(link.received.size(), 1);
    QCOMPARE(link.names.first(), u"тайное.bin"_s);
    QCOMPARE(link.received.first().size(), data.size());
    QVERIFY(link.received.first() == data);
    QCOMPARE(link.client.SentSize(), data.size());
    QTRY_COMPARE(link.server.receptionCount(), 0);
    const qint64 header = streamheader::encode(text::encode(u"тайное.bin"_s), data.size()).size();
    // Counted after decryption, so TLS records and the handshake add nothing to the sum.
    QCOMPARE(link.server.bytesReceived(), header + data.size());
    if (checked) {
        StreamDigest whole;
        whole.update(data);
        QCOMPARE(senderDigest, whole.result());
    }
    QCOMPARE(*sent.calls, 0);
    QCOMPARE(*received.calls, 0);
    QVERIFY(link.dialogs.shown().isEmpty());
}

QTEST_MAIN(TestStreamLink)
#include "tst_streamlink.moc"
