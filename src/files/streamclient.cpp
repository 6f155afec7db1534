#include "files/streamclient.h"

#include "core/text.h"
#include "files/filelinksocket.h"
#include "files/resumeoffer.h"
#include "files/streamheader.h"
#include "net/connection.h"
#include "net/tlsgate.h"

#include <QEventLoop>
#include <QIODevice>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>
#include <cerrno>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {
// The grain of progress: each piece is read from the stream and written on its own.
constexpr qint64 PieceSize = 65536;
// What one sendfile(2) is asked to send, and what goes before the event loop turns again.
constexpr qint64 KernelPiece = 1024 * 1024;
constexpr qint64 KernelTurn = 8 * 1024 * 1024;
} // namespace

StreamCorrupted::StreamCorrupted() : Error(u"Файл повреждён при передаче"_s) {}

StreamClient::StreamClient(Guard& guard, QObject* parent) : QObject(parent), guard_(guard) {
    offerDeadline_.setSingleShot(true);
    // No offer in time: the send starts from the first byte.
    connect(&offerDeadline_, &QTimer::timeout, this, [this] { step([this] { dial(0); }); });
}

StreamClient::~StreamClient() {
    // A PostStream waiting further down the stack must learn that the send is over.
    Abort();
    deliver();
}

QString StreamClient::abortedText() {
    return u"Socket send aborted"_s;
}

void StreamClient::post(QIODevice& stream, std::function<void(const Outcome&)> done) {
    if (isBusy())
        throw Error(u"Файл уже отправляется"_s);
    if (!stream.isOpen() || !stream.isReadable() || stream.isSequential())
        throw Error(u"Файл для отправки не открыт"_s);
    const QByteArray name = text::encode(FromName);
    const QByteArray header = streamheader::encode(name, stream.size());
    const QString host = Host.trimmed();
    if (host.isEmpty())
        throw Error(u"Не указан компьютер, которому отправлять файл"_s);
    if (Port < 1 || Port > 65535)
        throw Error(u"Недопустимый номер порта %1"_s.arg(Port));

    // The connection kept after the last stream takes this one, when it still stands.
    QTcpSocket* s = takeKept(host);
    reused_ = s != nullptr;
    if (!s) {
        s = net::fileLinkSocket(
            security, securePeer ? securePeer() : QHostAddress(),
            [this] { step([this] { onConnected(); }); }, [this](const QString& m) { fail(m); });
        s->setParent(this);
        // Under TLS the stream starts once the handshake has passed, not at the connect.
        const bool secure = s->inherits("QSslSocket");
        // The receiver only ever sends the 16-byte reply; anything more waits in the system.
        s->setReadBufferSize(4096);
        // A send that waits for the receiver's offer dials only once it has come.
        const bool offers = newCheck && resumes && resumes();
        if (!bindFileLinkSocket(*s, bindAddress, !offers)) {
            const QString message = net::socketErrorText(s->error(), s->errorString());
            delete s;
            throw Error(message);
        }
        if (!secure)
            connect(s, &QTcpSocket::connected, this, [this] { step([this] { onConnected(); }); });
        else // what TLS has encrypted leaves in these, and only they say so
            connect(static_cast<QSslSocket*>(s), &QSslSocket::encryptedBytesWritten, this,
                    [this] { step([this] { onBytesWritten(); }); });
        connect(s, &QTcpSocket::bytesWritten, this, [this] { step([this] { onBytesWritten(); }); });
        connect(s, &QTcpSocket::readyRead, this, [this] { step([this] { onReadyRead(); }); });
        connect(s, &QTcpSocket::disconnected, this, [this] { step([this] { onClosed(); }); });
        connect(s, &QTcpSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError)
                step([this] { onClosed(); });
            else
                fail(net::socketErrorText(e, s->errorString()));
        });
    }

    socket_ = s;
    stream_ = &stream;
    header_ = header;
    name_ = name;
    check_ = newCheck ? newCheck() : nullptr;
    size_ = stream.size();
    readPos_ = 0;
    offset_ = 0;
    host_ = host;
    done_ = std::move(done);
    // Ahead of the stream, so the receiver knows to check it.
    if (check_ && onAnnounce)
        onAnnounce(name_, size_);
    if (check_ && resumes && resumes()) {
        phase_ = Phase::Offering;
        offerDeadline_.start(offerTimeoutMs);
        return;
    }
    phase_ = Phase::Connecting;
    connectSocket();
}

void StreamClient::connectSocket() {
    if (!reused_)
        return socket_->connectToHost(host_, quint16(Port));
    // Connected already: the header goes out from the event loop, as after a connect.
    QMetaObject::invokeMethod(
        this, [this] { step([this] { onConnected(); }); }, Qt::QueuedConnection);
}

QTcpSocket* StreamClient::takeKept(const QString& host) {
    QTcpSocket* s = kept_;
    const bool fits = s && keptHost_ == host && keptPort_ == Port &&
                      keptSince_.elapsed() < keptOpenMs &&
                      s->state() == QAbstractSocket::ConnectedState && s->bytesAvailable() == 0;
    if (!fits) {
        closeKept();
        return nullptr;
    }
    kept_ = nullptr;
    return s;
}

void StreamClient::closeKept() {
    if (QTcpSocket* s = kept_) {
        kept_ = nullptr;
        s->disconnect(this);
        s->disconnectFromHost(); // the sender closes, as after a single stream
        s->deleteLater();
    }
}

void StreamClient::offerArrived(const QByteArray& name, qint64 size, qint64 offset,
                                const QByteArray& digest) {
    if (phase_ != Phase::Offering || name != name_ || size != size_)
        return;
    step([&] {
        const qint64 start = resumeoffer::startFrom({size, offset, digest}, *stream_, *check_);
        if (start == 0)
            check_ = newCheck ? newCheck() : nullptr;
        dial(start);
    });
}

// After the offer: the receiver hears where the data starts, then the dial.
void StreamClient::dial(qint64 offset) {
    if (phase_ != Phase::Offering)
        return;
    offerDeadline_.stop();
    // With no check (the channel went meanwhile) the stream goes as the classic wire has it.
    offset_ = check_ ? offset : 0;
    if (check_ && onResume)
        onResume(name_, size_, offset_);
    if (phase_ != Phase::Offering)
        return; // the handler stopped the send
    phase_ = Phase::Connecting;
    connectSocket();
}

QString StreamClient::PostStream(QIODevice& stream) {
    struct Wait {
        bool finished = false;
        Outcome outcome;
        QPointer<QEventLoop> loop;
    };
    if (waitForSafeLinks && !isBusy()) {
        struct Hold {
            std::optional<bool> go;
            QPointer<QEventLoop> loop;
        };
        auto hold = std::make_shared<Hold>();
        QEventLoop holdLoop;
        hold->loop = &holdLoop;
        waitForSafeLinks([hold](bool go) {
            if (hold->go)
                return;
            hold->go = go;
            if (hold->loop)
                hold->loop->quit();
        });
        const QPointer<StreamClient> self(this);
        if (!hold->go) {
            holdLoop_ = &holdLoop;
            holdLoop.exec();
            if (self)
                holdLoop_ = nullptr;
        }
        hold->loop = nullptr;
        // Stopped, the chat over, or the program quitting: nothing went.
        if (!self || hold->go != true) {
            hold->go = false;
            throw Error(abortedText());
        }
    }
    auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    post(stream, [wait](const Outcome& o) {
        wait->finished = true;
        wait->outcome = o;
        if (wait->loop)
            wait->loop->quit();
    });
    loop.exec();
    wait->loop = nullptr;
    if (!wait->finished) {
        // The loop was told to end (the program is quitting): the send ends here too. This
        // object is still alive, since its destructor would have finished the wait.
        Abort();
        throw Error(abortedText());
    }
    if (wait->outcome.corrupted)
        throw StreamCorrupted();
    if (!wait->outcome.ok)
        throw Error(wait->outcome.error);
    return wait->outcome.reply;
}

void StreamClient::Abort() {
    if (holdLoop_)
        holdLoop_->quit(); // a send that still waits for the links ends there
    fail(abortedText());   // nothing when no send is under way
}

void StreamClient::Stop() {
    if (phase_ != Phase::Idle && check_ && onStop)
        onStop(name_, size_);
    Abort();
}

template <class F> void StreamClient::step(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const Error& e) {
        fail(e.message());
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

void StreamClient::onConnected() {
    if (phase_ != Phase::Connecting)
        return;
    setUpFileLinkSocket(*socket_);
    if (socket_->write(header_) != header_.size())
        return fail(net::socketErrorText(socket_->error(), socket_->errorString()));
    if (!stream_ || !stream_->seek(offset_))
        return fail(u"Не удалось прочитать отправляемый файл"_s);
    readPos_ = offset_;
    sentSize_ = offset_;
    startOffset_ = offset_;
    totalSize_ = size_;
    phase_ = Phase::Sending;
    // The kernel sends from the file where both ends have descriptors; the check reads back
    // what it sent from a descriptor of its own, since the bytes never pass through here.
    endKernelPart();
    fileFd_ = linkCalls.sendfile ? filelinkio::fileDescriptor(stream_) : -1;
    socketFd_ = fileFd_ >= 0 ? filelinkio::plainDescriptor(*socket_) : -1;
    byKernel_ = socketFd_ >= 0;
    if (byKernel_ && check_) {
        checkFile_ = filelinkio::SharedFd::duplicate(fileFd_);
        byKernel_ = checkFile_ != nullptr;
    }
    if (offset_ > 0) {
        const QPointer<StreamClient> self(this);
        emit resumed();
        if (!self || phase_ != Phase::Sending)
            return;
    }
    pump();
}

void StreamClient::onBytesWritten() {
    if (phase_ != Phase::Sending)
        return;
    updateSentSize();
    if (phase_ == Phase::Sending)
        pump();
}

void StreamClient::updateSentSize() {
    // What left the socket's buffer, less the header: exact even if a write went unreported.
    const qint64 queued = header_.size() + readPos_ - offset_;
    const qint64 written = queued - waiting();
    const qint64 sent = offset_ + qMax<qint64>(0, written - header_.size());
    if (sent == sentSize_)
        return;
    sentSize_ = sent;
    if (!packetQueued_) {
        packetQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                packetQueued_ = false;
                emit packetSent();
            },
            Qt::QueuedConnection);
    }
}

qint64 StreamClient::waiting() const {
    // Under TLS the bytes already encrypted wait apart from those still to be.
    const auto* tls = qobject_cast<const QSslSocket*>(socket_.data());
    return socket_->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void StreamClient::pump() {
    if (byKernel_ && phase_ == Phase::Sending)
        sendByKernel();
    // Two pieces at most wait in the socket's buffer, so the sender's memory stays flat.
    while (!byKernel_ && phase_ == Phase::Sending && readPos_ < size_ && waiting() < PieceSize) {
        if (!stream_)
            return fail(u"Отправляемый файл закрыт"_s);
        const qint64 n = qMin(PieceSize, size_ - readPos_);
        const QByteArray piece = stream_->read(n);
        if (piece.size() != n)
            return fail(u"Не удалось прочитать отправляемый файл"_s);
        if (socket_->write(piece) != n)
            return fail(net::socketErrorText(socket_->error(), socket_->errorString()));
        // The piece in hand is the one the receiver gets: no second read of the file.
        if (check_)
            check_->update(piece);
        readPos_ += n;
    }
    if (phase_ == Phase::Sending && readPos_ == size_ && waiting() == 0) {
        updateSentSize();
        endKernelPart();
        if (check_) {
            const QByteArray digest = check_->result();
            if (check_->unreadable())
                return fail(u"Не удалось прочитать отправляемый файл"_s);
            if (onDigest)
                onDigest(name_, size_, digest);
        }
        enterReplyPhase();
    }
}

void StreamClient::sendByKernel() {
    // The header goes first, through the socket's buffer; bytesWritten comes back here. A
    // socket that has failed or closed may have given up its descriptor, whose number may
    // already be another file's: its signals end the send.
    if (socket_->bytesToWrite() > 0 || socket_->state() != QAbstractSocket::ConnectedState ||
        socket_->socketDescriptor() != socketFd_)
        return;
    qint64 turn = KernelTurn;
    while (phase_ == Phase::Sending && readPos_ < size_ && turn > 0) {
        off_t at = off_t(readPos_);
        const ssize_t n = linkCalls.sendfile(socketFd_, fileFd_, &at,
                                             size_t(qMin(KernelPiece, size_ - readPos_)));
        if (n > 0) {
            if (check_)
                check_->updateFrom(checkFile_, readPos_, n);
            readPos_ += n;
            turn -= n;
            updateSentSize();
            continue;
        }
        if (n == 0) // the file ends before its declared size: it shrank since the send began
            return fail(u"Не удалось прочитать отправляемый файл"_s);
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            waitWritable();
            return;
        }
        if (readPos_ == startOffset_ &&
            (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)) {
            // A file or a socket the kernel will not send between: through a buffer, then.
            endKernelPart();
            if (!stream_ || !stream_->seek(readPos_))
                fail(u"Не удалось прочитать отправляемый файл"_s);
            return;
        }
        if (error == EPIPE || error == ECONNRESET || error == ENOTCONN)
            return fail(u"Получатель разорвал соединение"_s);
        return fail(u"Не удалось прочитать отправляемый файл"_s);
    }
    if (phase_ == Phase::Sending && readPos_ < size_ && !pumpQueued_) {
        // This turn's share is out: the event loop turns before the next.
        pumpQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pumpQueued_ = false;
                step([this] {
                    if (phase_ == Phase::Sending)
                        pump();
                });
            },
            Qt::QueuedConnection);
    }
}

void StreamClient::waitWritable() {
    if (!writable_) {
        writableFd_ = filelinkio::SharedFd::duplicate(socketFd_);
        if (!writableFd_)
            return fail(net::socketErrorText(QAbstractSocket::UnknownSocketError, {}));
        writable_ = std::make_unique<QSocketNotifier>(writableFd_->get(), QSocketNotifier::Write);
        connect(writable_.get(), &QSocketNotifier::activated, this, [this] {
            writable_->setEnabled(false);
            step([this] {
                if (phase_ == Phase::Sending)
                    pump();
            });
        });
    }
    writable_->setEnabled(true);
}

// The descriptors of the kernel's part go with it: a copy of the socket's kept open would
// keep the connection open after the socket is closed.
void StreamClient::endKernelPart() {
    byKernel_ = false;
    writable_.reset();
    writableFd_.reset();
    checkFile_.reset();
    fileFd_ = -1;
    socketFd_ = -1;
}

void StreamClient::enterReplyPhase() {
    phase_ = Phase::AwaitingReply;
    replyPhaseQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            replyPhaseQueued_ = false;
            if (phase_ != Phase::AwaitingReply)
                return;
            // A handler may abort the send or destroy this client.
            const QPointer<StreamClient> self(this);
            emit messageSent();
            if (!self || phase_ != Phase::AwaitingReply)
                return;
            step([this] {
                readReply();
                // A receiver that closed while the reply phase was being entered.
                if (phase_ == Phase::AwaitingReply &&
                    socket_->state() == QAbstractSocket::UnconnectedState)
                    onClosed();
            });
        },
        Qt::QueuedConnection);
}

void StreamClient::onReadyRead() {
    if (phase_ == Phase::AwaitingReply && !replyPhaseQueued_)
        readReply();
}

void StreamClient::readReply() {
    if (socket_->bytesAvailable() < streamheader::ReplyLength)
        return;
    const QByteArray reply = socket_->read(streamheader::ReplyLength);
    if (check_ && streamheader::isCorruptReply(reply)) {
        Outcome corrupted{false, {}, StreamCorrupted().message()};
        corrupted.corrupted = true;
        return finish(corrupted);
    }
    if (!streamheader::isReply(reply))
        return fail(u"Получатель не подтвердил приём файла"_s);
    finish({true, text::decode(reply), {}});
}

void StreamClient::onClosed() {
    switch (phase_) {
    case Phase::Idle:
    case Phase::Offering:
        return;
    case Phase::Connecting:
        return fail(u"Не удалось соединиться с получателем"_s);
    case Phase::Sending:
        return fail(u"Получатель разорвал соединение"_s);
    case Phase::AwaitingReply:
        if (replyPhaseQueued_)
            return; // the reply phase looks at what arrived first
        readReply();
        if (phase_ == Phase::AwaitingReply)
            fail(u"Получатель закрыл соединение, не подтвердив приём файла"_s);
        return;
    }
}

void StreamClient::fail(const QString& error) {
    if (phase_ != Phase::Idle)
        finish({false, {}, error});
}

void StreamClient::finish(Outcome outcome) {
    phase_ = Phase::Idle;
    offerDeadline_.stop();
    endKernelPart();
    stream_ = nullptr;
    check_.reset();
    if (QTcpSocket* s = socket_) {
        socket_ = nullptr;
        if (outcome.ok && keepsOpen && s->state() == QAbstractSocket::ConnectedState &&
            keepsOpen()) {
            // Its signals find this client idle until the next stream takes it up.
            closeKept();
            kept_ = s;
            keptHost_ = host_;
            keptPort_ = Port;
            keptSince_.start();
        } else {
            s->disconnect(this);
            if (outcome.ok)
                s->disconnectFromHost(); // the sender closes, after the reply
            else
                s->abort();
            s->deleteLater();
        }
    }
    reused_ = false;
    pending_ = Pending{std::move(done_), std::move(outcome)};
    done_ = nullptr;
    QMetaObject::invokeMethod(this, &StreamClient::deliver, Qt::QueuedConnection);
}

void StreamClient::deliver() {
    if (!pending_)
        return;
    Pending p = std::move(*pending_);
    pending_.reset();
    guard_([&] {
        if (p.done)
            p.done(p.outcome);
    });
}
