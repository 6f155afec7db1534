// The stream client `FClient`: dials the peer and posts one named stream per connection.
#pragma once

#include "core/guard.h"
#include "files/filelinkio.h"
#include "files/streamcheck.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

class QEventLoop;
class QIODevice;
class QSocketNotifier;
class QTcpSocket;
namespace net {
class LinkSecurity;
}

// A send the receiver refused because the digests of the stream disagreed.
class StreamCorrupted : public Error {
public:
    StreamCorrupted();
};

class StreamClient : public QObject {
    Q_OBJECT
public:
    explicit StreamClient(Guard& guard, QObject* parent = nullptr);
    ~StreamClient() override;

    // Read when a send starts; changing them during a send affects only the next one.
    QString Host;
    int Port = 7777;
    QString FromName;
    // The source address of every dial; null lets the system choose.
    QHostAddress bindAddress;
    // Asked as each send starts: a check the receiver makes too, worked out over the data as
    // it goes out. Unset, or giving null, the send is the classic one.
    NewStreamCheck newCheck;
    // Null: every stream goes plain. Otherwise a stream to securePeer() goes under TLS when
    // the security requires it of that peer now, and fails rather than go plain.
    const net::LinkSecurity* security = nullptr;
    std::function<QHostAddress()> securePeer;
    // Asked as PostStream starts, before anything goes: whether the send may go now. It
    // calls `answer(true)` at once or later (the links are encrypted, or the user let them
    // go plain), or `answer(false)` (the chat ended first: the send fails). Meanwhile the
    // send waits, and Abort() or Stop() ends it. Unset: every send goes at once.
    std::function<void(std::function<void(bool go)> answer)> waitForSafeLinks;
    // With a check, before the dial: the header's name and the size of the stream that
    // comes checked.
    std::function<void(const QByteArray& name, qint64 size)> onAnnounce;
    // With a check, once the last data byte is written: the header's name, the size and the
    // digest, for the receiver to compare with its own.
    std::function<void(const QByteArray& name, qint64 size, const QByteArray& digest)> onDigest;
    // With a check, asked as each send starts: whether the receiver goes on with cut streams.
    // Then the send waits, after the announce, for offerArrived() (at most `offerTimeoutMs`),
    // and tells through onResume where it starts before it dials.
    std::function<bool()> resumes;
    int offerTimeoutMs = 5000;
    std::function<void(const QByteArray& name, qint64 size, qint64 offset)> onResume;
    // The receiver holds the first `offset` bytes of the stream of `size` bytes under `name`,
    // whose digest is `digest`. Taken only while the send of that stream waits for it.
    void offerArrived(const QByteArray& name, qint64 size, qint64 offset, const QByteArray& digest);
    // Stop(): the receiver is to throw away what it holds of this stream.
    std::function<void(const QByteArray& name, qint64 size)> onStop;
    // How the data of a file goes out: with sendfile(2) from the file to the socket where
    // both have descriptors, else (a stream in memory, a call the system refuses, none set)
    // read into a buffer and written from there. The bytes on the wire are the same.
    FileLinkCalls linkCalls = FileLinkCalls::system();
    // Asked as a send ends well: whether the receiver takes the next stream on the same
    // connection. Then the connection stays open, and the next post() to the same host and
    // port writes its header there instead of dialling, unless it has been idle for
    // `keptOpenMs` or the receiver has closed it meanwhile. Unset: one connection per stream,
    // closed after its reply, as the classic wire has it.
    std::function<bool()> keepsOpen;
    int keptOpenMs = 2000;
    // Closes the connection kept for a next stream, if any (a batch has ended).
    void closeKept();

    // Data bytes of the current (or last) stream handed to the network, and its size. Both
    // are set when a send reaches its data phase and keep their values after it has ended.
    qint64 SentSize() const { return sentSize_; }
    qint64 TotalSize() const { return totalSize_; }
    // Where the data of the current (or last) send started: what the receiver held already.
    qint64 StartOffset() const { return startOffset_; }

    struct Outcome {
        bool ok = false;
        QString reply;          // "OK" and 14 spaces when ok
        QString error;          // why the send failed, when not ok
        bool corrupted = false; // the receiver's digest disagreed
    };

    // Starts sending `stream` (open for reading, random access) under `FromName` to `Host` on
    // `Port`: connect, header, data (by the kernel from a file, else in pieces of at most
    // 64 KiB, two at most waiting in the socket's buffer), then the receiver's reply,
    // then close. The send runs on the event loop; `done` runs from the event loop once the
    // connection is closed, never inside post() or Abort(). `stream` must outlive the send.
    // Throws Error, with nothing dialled, while another send is under way, or when the name
    // or the size cannot go into the header, or there is no host to dial.
    void post(QIODevice& stream, std::function<void(const Outcome&)> done);

    // post() waiting for its end while the event loop keeps turning, so handlers (Abort
    // among them) run nested inside. Returns the reply; throws Error when the send fails,
    // with abortedText() after Abort, and StreamCorrupted when the digests disagreed.
    QString PostStream(QIODevice& stream);

    // Cancels the send under way, whatever its step (looking up the host and connecting
    // included): the connection is dropped at once and the send ends with abortedText().
    // Does nothing when no send is under way.
    void Abort();
    // The user's stop: Abort(), and a receiver that would keep what it got is told not to.
    void Stop();

    // From post() until `done` has run.
    bool isBusy() const { return phase_ != Phase::Idle || pending_.has_value(); }
    // Between the start of the data phase and the end of the send: while SentSize() and
    // TotalSize() are this send's.
    bool isSendingData() const {
        return phase_ == Phase::Sending || phase_ == Phase::AwaitingReply;
    }

    static QString abortedText();

signals:
    // Raised from the event loop after writes of the data phase raised SentSize.
    void packetSent();
    // Raised from the event loop once every data byte is handed to the network, before the
    // reply is read.
    void messageSent();
    // The data phase has started at StartOffset(), past the first byte.
    void resumed();

private:
    enum class Phase { Idle, Offering, Connecting, Sending, AwaitingReply };

    void dial(qint64 offset);
    // The connect, or the kept connection taken up again.
    void connectSocket();
    QTcpSocket* takeKept(const QString& host);
    void onConnected();
    void onBytesWritten();
    void onReadyRead();
    void onClosed();
    void pump();
    // sendfile(2) until the socket is full, the data is out or this turn's share is sent;
    // a file or socket the kernel refuses leaves the rest to the buffer's way.
    void sendByKernel();
    void waitWritable();
    void updateSentSize();
    void enterReplyPhase();
    void readReply();
    void fail(const QString& error);
    // Bytes given to the socket that have not left yet.
    qint64 waiting() const;
    void finish(Outcome outcome);
    void deliver();
    template <class F> void step(F&& f);

    Guard& guard_;
    Phase phase_ = Phase::Idle;
    // The loop PostStream turns while waitForSafeLinks has not answered.
    QPointer<QEventLoop> holdLoop_;
    QPointer<QTcpSocket> socket_;
    bool reused_ = false; // socket_ is a kept connection, connected already
    QPointer<QTcpSocket> kept_;
    QString keptHost_;
    int keptPort_ = 0;
    QElapsedTimer keptSince_;
    QPointer<QIODevice> stream_;
    QByteArray header_;
    QByteArray name_;
    std::unique_ptr<StreamCheck> check_;
    qint64 size_ = 0;
    qint64 readPos_ = 0; // data bytes handed to the socket so far, from the start of the file
    qint64 offset_ = 0;  // where this send's data starts
    qint64 startOffset_ = 0;
    QString host_;
    QTimer offerDeadline_;
    qint64 sentSize_ = 0;
    qint64 totalSize_ = 0;
    bool packetQueued_ = false;
    // The kernel's part of the data phase: the file and the socket it goes between, a copy of
    // the file's descriptor for the check to read back from, and a notifier on a descriptor
    // of the socket of its own that tells when the socket takes more.
    bool byKernel_ = false;
    int fileFd_ = -1;
    int socketFd_ = -1;
    std::shared_ptr<const filelinkio::SharedFd> checkFile_;
    std::shared_ptr<const filelinkio::SharedFd> writableFd_;
    std::unique_ptr<QSocketNotifier> writable_;
    bool pumpQueued_ = false;
    void endKernelPart();
    bool replyPhaseQueued_ = false;
    std::function<void(const Outcome&)> done_;
    struct Pending {
        std::function<void(const Outcome&)> done;
        Outcome outcome;
    };
    std::optional<Pending> pending_;
};
