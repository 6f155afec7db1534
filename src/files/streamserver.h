// The stream server `FServ`: listens on the file port and hands over every stream received
// whole, as a file of its own in the received-files folder.
#pragma once

#include "core/guard.h"
#include "files/resumespool.h"
#include "files/streamcheck.h"
#include "files/streamreception.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace net {
class LinkSecurity;
}

class StreamServer : public QObject {
    Q_OBJECT
public:
    explicit StreamServer(Guard& guard, QObject* parent = nullptr);
    // Stops listening; streams under way are dropped and their files removed.
    ~StreamServer() override;

    int Port = 7777;
    // Where received streams are spooled; each gets a file created there exclusively, 0600.
    QString receivedDir;
    // Only senders it approves are served; any other is closed at once with nothing read.
    // Unset, nobody is served.
    std::function<bool(const QHostAddress&)> acceptFrom;
    // A connection on which nothing arrives for this long is closed and its partial file
    // removed. This and the next three are read when a connection is accepted.
    int idleTimeoutMs = 120000;
    // A header not whole this long after the connect, however its bytes trickle, ends the
    // connection.
    int headerTimeoutMs = 30000;
    // A data phase that moves less than `stallMinBytes` in `stallWindowMs` ends, its partial
    // file removed.
    int stallWindowMs = 120000;
    qint64 stallMinBytes = 1024;
    // Streams being received at once; one more connection is closed at once, unread. A
    // stream already answered takes no place here.
    int maxReceptions = 8;
    // A sender that is still connected this long after its reply is closed from here (a
    // normal sender closes at once). At most `maxReceptions` answered connections wait so;
    // one more closes the oldest.
    int closeAfterReplyMs = 5000;
    // Room no stream may take from the received folder's filesystem. A stream whose declared
    // size does not fit in the free space less this, and less what the streams under way
    // still have to store, is reset before a byte is stored.
    qint64 diskReserve = qint64(256) * 1024 * 1024;
    // Bytes free for us on the filesystem that holds `folder`; -1 when that cannot be told.
    // Then the stream is taken, and a full disk shows as a failed write (the sender gets no
    // reply) instead of every stream being refused.
    std::function<qint64(const QString& folder)> freeSpace = defaultFreeSpace;
    // What statvfs(2) says of `folder` itself, so it holds where the mount table does not
    // name the root (a chroot, some containers).
    static qint64 defaultFreeSpace(const QString& folder);
    // Creates each spool file (unset: StreamReception::openNewFile); a test puts in the
    // refusal a folder without write rights gives, which root never meets.
    std::function<bool(QFile& file)> openSpoolFile;
    // How the data goes from each connection into its file (see StreamReception); read when a
    // connection is accepted.
    FileLinkCalls linkCalls = FileLinkCalls::system();
    // Asked as each connection is accepted: whether its sender may send one stream after
    // another on it, each header after the reply to the one before (see
    // StreamReception::setTakesMany). Unset: one stream per connection.
    std::function<bool()> takesMany;

    // Asked as each connection is accepted: the check its stream must pass before it is
    // answered. Unset, or giving null, the stream is answered as the classic wire has it.
    NewStreamCheck newCheck;
    // Null: every stream is taken plain. Otherwise a stream from a peer the security requires
    // TLS of now must come under TLS with the certificate it expects, or it is closed.
    const net::LinkSecurity* security = nullptr;
    // How long a checked stream waits, after its last byte, for the sender's digest.
    int digestTimeoutMs = 10000;
    // The sender's word that the stream of `size` bytes under `name` comes checked.
    void streamAnnounced(const QByteArray& name, qint64 size);
    // The sender's digest of a stream it has sent whole under `name` (the header's bytes) with
    // `size` data bytes. One that comes before its stream's last byte waits for it a while.
    void digestArrived(const QByteArray& name, qint64 size, const QByteArray& digest);
    // A checked stream whose digests disagreed; its file is gone and the sender has been told.
    // Raised from the event loop; `sFrom` is the name sent ahead of the stream.
    std::function<void(const QString& sFrom)> onCorrupted;

    // Between two copies that both go on with cut streams: what arrived of a checked stream
    // that broke off is kept (see ResumeSpool) once openSpool() has taken up the folder.
    std::function<bool()> resumes;
    // Takes up what earlier runs kept in `spoolDir`, removing what is a day old. Empty: what
    // arrived of a cut stream goes, as with a classic peer.
    void openSpool(const QString& spoolDir) { spool_.open(spoolDir); }
    const ResumeSpool& spool() const { return spool_; }
    // Our answer to an announced stream, for the sender: the first `offset` bytes of it are
    // held here, with this digest (0 and the digest of nothing: none are).
    std::function<void(const QByteArray& name, qint64 size, qint64 offset,
                       const QByteArray& digest)>
        onOffer;
    // The sender's word on where the stream it is about to dial starts: the offset we offered
    // or 0. A start we did not offer refuses the stream.
    void resumeDecided(const QByteArray& name, qint64 size, qint64 offset);
    // The user stopped that send: what is held of it goes, and a cut keeps nothing.
    void streamStopped(const QByteArray& name, qint64 size);
    // A stream goes on from `offset` of its `size` bytes.
    std::function<void(const QString& sFrom, qint64 offset, qint64 size)> onResumed;

    // Asked once each stream is stored whole, with the number of streams answered that wait
    // for OnMSG: whether one more may be kept. When it says no, the stream is not answered
    // and its file goes, as with a full disk. Unset, every stream may be kept.
    std::function<bool(qsizetype waiting)> mayKeep;

    // Fires for each stream received whole, after the reply has been written, from the
    // event loop, one at a time, in the order they were stored; those received while it runs
    // wait for it. While it is unset, no stream is confirmed: the
    // sender gets no reply and the connection is reset. `sFrom` is the name sent ahead of the
    // stream; `strm` is the file holding the stream, open for reading and writing, at position 0;
    // its fileName() lies in `receivedDir`. The handler may read it, or take it by renaming it
    // (strm.rename(), same folder, no copy); once the handler returns, a file still under its first
    // name is closed and removed.
    std::function<void(StreamServer& Sender, const QString& sFrom, QFile& strm)> OnMSG;

    // Starts listening on `Port` at `address` (all addresses when null). Throws Error with a
    // message for the user when that fails, for instance when the port is taken.
    void listen(const QHostAddress& address = QHostAddress());
    void close();
    bool isListening() const { return server_.isListening(); }
    quint16 serverPort() const { return server_.serverPort(); }

    // Connections being served now (answered ones still open included), and bytes read from
    // all connections so far.
    int receptionCount() const { return int(receptions_.size()); }
    // Connections served since the server was made.
    int connectionsServed() const { return served_; }
    qint64 bytesReceived() const;

private:
    struct Received {
        QString name;
        std::unique_ptr<QFile> file;
    };

    void onNewConnection();
    void serve(QTcpSocket* s);
    void checkStored(StreamReception* r);
    void dropStaleDigests();
    bool mayStore(qint64 size) const;
    int receivingCount() const;
    void handOver(StreamReception* r);
    void endReception(StreamReception* r);
    void scheduleDelivery();
    void deliverNext();
    static void release(Received& item, const QString& firstName);

    Guard& guard_;
    QTcpServer server_;
    QList<StreamReception*> receptions_;
    std::deque<Received> received_;
    qint64 endedBytes_ = 0;
    int served_ = 0;
    bool deliveryQueued_ = false;
    bool inHandler_ = false;
    struct SenderDigest {
        QByteArray name;
        qint64 size;
        QByteArray digest;
        qint64 arrivedMs;
    };
    // Digests that came before their streams were whole, oldest first.
    std::deque<SenderDigest> digests_;
    // Announced streams whose header has not come yet, oldest first.
    std::deque<std::pair<QByteArray, qint64>> announced_;
    bool takeAnnounced(const QByteArray& name, qint64 size);
    // What we offered for an announced stream, and what the sender decided.
    struct Offered {
        QByteArray name;
        qint64 size = 0;
        qint64 offset = 0;
        std::unique_ptr<StreamCheck> check; // fed with the bytes held
        QByteArray digest;                  // of the bytes held
        std::optional<qint64> decided;
    };
    // Oldest first, as many as streams may be under way.
    std::deque<Offered> offered_;
    std::deque<Offered>::iterator findOffered(const QByteArray& name, qint64 size);
    void makeOffer(const QByteArray& name, qint64 size);
    StreamReception::Start plan(const QByteArray& name, qint64 size);
    StreamReception::Start startChecked(const QByteArray& name, qint64 size);
    void keepCut(StreamReception* r);
    ResumeSpool spool_;
    QElapsedTimer clock_;
};
