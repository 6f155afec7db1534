#include "files/streamreception.h"

#include "core/text.h"
#include "files/filelinksocket.h"
#include "files/streamheader.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {
// The socket buffers at most this much ahead of us, so the receiver's memory stays flat
// however fast the sender is and however slow the disk.
constexpr qint64 SocketBufferSize = 1024 * 1024;
constexpr qint64 ReadChunk = 256 * 1024;
// While the kernel moves the data, the socket's own buffer takes a byte at a time: enough to
// say that more has come, little to copy on the way.
constexpr qint64 KernelReadAhead = 1;
// What goes before the event loop turns again.
constexpr qint64 KernelTurn = 8 * 1024 * 1024;

// A file no one else can open, under a name no peer chooses.
std::unique_ptr<QFile> createFileIn(const QString& folder, const StreamReception::OpenFile& open) {
    if (folder.isEmpty())
        return nullptr;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = folder + u"/strm-"_s +
                             QString::number(QRandomGenerator::system()->generate64(), 16) +
                             u".part"_s;
        auto file = std::make_unique<QFile>(path);
        if (open && open(*file))
            return file;
        if (!QFile::exists(path))
            return nullptr; // no rights, no folder, no space: nothing to retry
    }
    return nullptr;
}
} // namespace

bool StreamReception::openNewFile(QFile& file) {
    return file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

StreamReception::StreamReception(QTcpSocket* socket, const QString& folder,
                                 const Deadlines& deadlines, std::function<bool(qint64)> mayStore,
                                 std::function<bool()> canHandOver, OpenFile openFile,
                                 QObject* parent)
    : QObject(parent), socket_(socket), folder_(folder), mayStore_(std::move(mayStore)),
      canHandOver_(std::move(canHandOver)), openFile_(std::move(openFile)),
      minBytes_(deadlines.minBytes) {
    socket_->setParent(this);
    socket_->setReadBufferSize(SocketBufferSize);
    setUpFileLinkSocket(*socket_);
    idle_.setSingleShot(true);
    idle_.setInterval(deadlines.idleMs);
    connect(&idle_, &QTimer::timeout, this, &StreamReception::onIdle);
    // Bytes keep a connection from idling, but a header trickled a byte at a time must
    // still be whole in time, and data must keep moving at a useful pace.
    headerDeadline_.setSingleShot(true);
    headerDeadline_.setInterval(deadlines.headerMs);
    connect(&headerDeadline_, &QTimer::timeout, this, &StreamReception::onHeaderDeadline);
    stallCheck_.setInterval(deadlines.stallWindowMs);
    connect(&stallCheck_, &QTimer::timeout, this, &StreamReception::onStallCheck);
    afterReply_.setSingleShot(true);
    afterReply_.setInterval(deadlines.afterReplyMs);
    connect(&afterReply_, &QTimer::timeout, this, &StreamReception::close);
    // A digest that never comes confirms nothing.
    digestDeadline_.setSingleShot(true);
    digestDeadline_.setInterval(deadlines.digestMs);
    connect(&digestDeadline_, &QTimer::timeout, this, [this] {
        if (state_ == State::Checking)
            fail();
    });
    // Under TLS the socket tells of every few kilobytes it decrypts, from inside its own
    // loop that decrypts on: the data is taken once that loop is done, in large pieces.
    if (socket_->inherits("QSslSocket"))
        connect(socket_, &QTcpSocket::readyRead, this, &StreamReception::readSoon);
    else
        connect(socket_, &QTcpSocket::readyRead, this, &StreamReception::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &StreamReception::onClosed);
    connect(socket_, &QTcpSocket::errorOccurred, this, &StreamReception::onClosed);
    idle_.start();
    headerDeadline_.start();
    // Bytes that came with the connection raise no readyRead of their own.
    QMetaObject::invokeMethod(this, &StreamReception::onReadyRead, Qt::QueuedConnection);
}

StreamReception::~StreamReception() {
    dropFile();
}

std::unique_ptr<QFile> StreamReception::takeFile() {
    return std::move(file_);
}

void StreamReception::readSoon() {
    if (readQueued_)
        return;
    readQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            readQueued_ = false;
            onReadyRead();
        },
        Qt::QueuedConnection);
}

void StreamReception::onReadyRead() {
    if (state_ == State::Ended)
        return;
    if (state_ == State::Replied && many_ && !file_ && socket_->bytesAvailable() > 0)
        nextStream();
    if ((state_ == State::Header || state_ == State::Data) && socket_->bytesAvailable() > 0)
        idle_.start();
    if (state_ == State::Header)
        readHeader();
    if (state_ == State::Data)
        readData();
    if (state_ == State::Checking || state_ == State::Replied || state_ == State::Refused)
        discard();
}

void StreamReception::nextStream() {
    afterReply_.stop();
    check_.reset();
    keepOnCut_ = false;
    name_.clear();
    rawName_.clear();
    size_ = 0;
    offset_ = 0;
    remaining_ = 0;
    headerBytes_.clear();
    state_ = State::Header;
    idle_.start();
    headerDeadline_.start();
}

void StreamReception::readHeader() {
    for (;;) {
        const streamheader::Scan s = streamheader::scan(headerBytes_);
        if (s.status == streamheader::Scan::Status::Bad) {
            // Not a stream: no reply, no file; what follows is read and thrown away until
            // the sender closes or the connection falls idle.
            state_ = State::Refused;
            headerBytes_.clear();
            return;
        }
        if (s.status == streamheader::Scan::Status::Complete) {
            name_ = text::decode(s.header.name);
            rawName_ = s.header.name;
            size_ = s.header.size;
            headerBytes_.clear();
            Start start = plan_ ? plan_(rawName_, size_) : Start{};
            if (start.kind == Start::Kind::Wait) {
                // The header's deadline bounds the wait; the data waits in the socket.
                state_ = State::Waiting;
                return;
            }
            return begin(std::move(start));
        }
        // Take no more than the header needs: what lies behind it is data.
        const QByteArray more = socket_->read(s.wanted - headerBytes_.size());
        if (more.isEmpty())
            return;
        bytesRead_ += more.size();
        headerBytes_ += more;
    }
}

void StreamReception::begin(Start start) {
    if (state_ != State::Header && state_ != State::Waiting)
        return;
    const bool waited = state_ == State::Waiting;
    headerDeadline_.stop();
    if (start.kind != Start::Kind::Classic)
        check_ = std::move(start.check);
    keepOnCut_ = check_ && start.keepOnCut;
    // Ours from here, so that a refusal removes it.
    if (start.kind == Start::Kind::Resumed) {
        file_ = std::move(start.file);
        offset_ = start.offset;
    }
    if (start.kind == Start::Kind::Refuse || (start.kind == Start::Kind::Resumed && !file_) ||
        offset_ < 0 || offset_ > size_)
        return fail();
    // Refused before a byte is stored when the disk cannot take the rest.
    if (!mayStore_ || !mayStore_(size_ - offset_))
        return fail();
    remaining_ = size_ - offset_;
    startData();
    // Bytes that came while the start was awaited raise no readyRead of their own.
    if (waited)
        QMetaObject::invokeMethod(this, &StreamReception::onReadyRead, Qt::QueuedConnection);
}

void StreamReception::startData() {
    if (!file_)
        file_ = createFileIn(folder_, openFile_);
    if (!file_)
        return fail();
    // The kernel moves the data where the socket and the file both have descriptors; the
    // check reads back what was stored, since the bytes never pass through here.
    socketFd_ = calls_.splice ? filelinkio::plainDescriptor(*socket_) : -1;
    fileFd_ = socketFd_ >= 0 && file_->flush() ? file_->handle() : -1;
    if (fileFd_ >= 0) {
        pipe_ = std::make_unique<filelinkio::Pipe>(int(SocketBufferSize));
        if (check_)
            checkFile_ = filelinkio::SharedFd::duplicate(fileFd_);
        byKernel_ = pipe_->isValid() && (!check_ || checkFile_);
        writePos_ = file_->pos();
        if (byKernel_)
            socket_->setReadBufferSize(KernelReadAhead);
        else
            endKernelPart();
    }
    state_ = State::Data;
    movedInWindow_ = 0;
    stallCheck_.start();
    if (remaining_ == 0)
        completeData();
}

void StreamReception::readData() {
    if (byKernel_ && spliceData())
        return;
    if (buffer_.isEmpty())
        buffer_.resize(ReadChunk);
    while (remaining_ > 0) {
        const qint64 n = socket_->read(buffer_.data(), qMin<qint64>(remaining_, buffer_.size()));
        if (n <= 0)
            break;
        bytesRead_ += n;
        movedInWindow_ += n;
        if (file_->write(buffer_.constData(), n) != n)
            return fail();
        remaining_ -= n;
        if (check_) {
            // The piece goes to the check as it is; the next read takes a buffer of its own.
            buffer_.truncate(n);
            check_->update(std::exchange(buffer_, QByteArray()));
            if (remaining_ > 0)
                buffer_.resize(ReadChunk);
        }
    }
    if (remaining_ == 0)
        completeData();
}

bool StreamReception::spliceData() {
    qint64 turn = KernelTurn;
    while (remaining_ > 0 && turn > 0 && state_ == State::Data) {
        qint64 n = 0;
        if (socket_->bytesAvailable() > 0) {
            // What the socket has read already comes first, through the pipe as the rest
            // does. Only a read that asks for more than the socket's buffer holds lets the
            // socket watch the descriptor again, so one that emptied it exactly is followed
            // by one more (which finds nothing, the buffer being empty).
            if (buffer_.size() < ReadChunk + 1)
                buffer_.resize(ReadChunk + 1);
            const qint64 want = std::min<qint64>({remaining_, pipe_->capacity() - 1, ReadChunk});
            n = socket_->read(buffer_.data(), want);
            if (n <= 0)
                break;
            if (n == want && remaining_ > n && socket_->bytesAvailable() == 0) {
                char more = 0;
                if (socket_->read(&more, 1) == 1)
                    buffer_[n++] = more;
            }
            for (qint64 in = 0; in < n;) {
                const ssize_t w =
                    ::write(pipe_->writeEnd(), buffer_.constData() + in, size_t(n - in));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    fail(); // an empty pipe of this capacity takes it all
                    return true;
                }
                in += w;
            }
        } else {
            // A socket that has failed or closed meanwhile may have given up its descriptor,
            // whose number may already be another file's.
            if (socket_->state() != QAbstractSocket::ConnectedState ||
                socket_->socketDescriptor() != socketFd_)
                break;
            n = calls_.splice(socketFd_, nullptr, pipe_->writeEnd(), nullptr,
                              size_t(qMin<qint64>(remaining_, pipe_->capacity())),
                              SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && !spliced_ && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // A socket the kernel will not splice from: through a buffer, then.
                endKernelPart(true);
                return false;
            }
            // Nothing more for now (EAGAIN), the end, or an error: the socket, watching the
            // descriptor again, tells of more data, of the close or of the error.
            if (n <= 0)
                break;
            spliced_ = true;
        }
        if (!pipeToFile(n)) {
            fail();
            return true;
        }
        bytesRead_ += n;
        movedInWindow_ += n;
        remaining_ -= n;
        turn -= n;
        idle_.start();
    }
    if (state_ == State::Data && remaining_ == 0)
        completeData();
    return true;
}

// Everything in the pipe (`size` bytes) into the file at writePos_, and on to the check.
bool StreamReception::pipeToFile(qint64 size) {
    while (size > 0) {
        const qint64 at = writePos_;
        ssize_t n = -1;
        if (fileSplice_) {
            loff_t to = at;
            n = calls_.splice(pipe_->readEnd(), nullptr, fileFd_, &to, size_t(size), SPLICE_F_MOVE);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                fileSplice_ = false; // a file system that takes no splice: write it out
                continue;
            }
        } else {
            if (buffer_.size() < ReadChunk)
                buffer_.resize(ReadChunk);
            n = ::read(pipe_->readEnd(), buffer_.data(), size_t(qMin<qint64>(size, ReadChunk)));
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w =
                    ::pwrite(fileFd_, buffer_.constData() + done, size_t(n - done), at + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                done += w;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // the disk is full or failing
        if (check_)
            check_->updateFrom(checkFile_, at, n);
        writePos_ += n;
        size -= n;
    }
    return true;
}

// The descriptors of the kernel's part go with it; the file is left where its data ends, as
// the buffer's way leaves it.
void StreamReception::endKernelPart(bool goesOn) {
    const bool was = fileFd_ >= 0;
    byKernel_ = false;
    pipe_.reset();
    checkFile_.reset();
    socketFd_ = -1;
    fileFd_ = -1;
    if (was && file_ && file_->isOpen())
        file_->seek(writePos_);
    // A connection that goes on reads ahead again; one that ends is left as it is, its
    // descriptor maybe gone already.
    if (was && goesOn && socket_->state() == QAbstractSocket::ConnectedState)
        socket_->setReadBufferSize(SocketBufferSize);
}

void StreamReception::completeData() {
    stallCheck_.stop();
    endKernelPart(true);
    buffer_ = QByteArray();
    // Every byte is in the file now; only then, and only when someone takes the stream,
    // does the sender hear that it arrived.
    if (!file_->flush() || !canHandOver_ || !canHandOver_())
        return fail();
    if (check_) {
        state_ = State::Checking;
        idle_.stop();
        digestDeadline_.start();
        emit stored();
        return;
    }
    answer();
}

void StreamReception::verdict(const QByteArray& senderDigest) {
    if (state_ != State::Checking)
        return;
    digestDeadline_.stop();
    const QByteArray ours = check_->result();
    if (!check_->unreadable() && senderDigest == ours)
        return answer();
    // Never "OK": the file goes, and the sender is told why.
    dropFile();
    const QByteArray reply = streamheader::corruptReply();
    if (socket_->state() == QAbstractSocket::ConnectedState)
        socket_->write(reply);
    socket_->flush();
    state_ = State::Replied;
    afterReply_.start();
    emit corrupted();
}

void StreamReception::answer() {
    const QByteArray reply = streamheader::reply();
    if (socket_->state() != QAbstractSocket::ConnectedState ||
        socket_->write(reply) != reply.size())
        return fail();
    socket_->flush();
    state_ = State::Replied;
    afterReply_.start();
    emit complete();
}

void StreamReception::discard() {
    const qint64 n = socket_->bytesAvailable();
    if (n > 0) {
        socket_->skip(n);
        bytesRead_ += n;
    }
}

void StreamReception::onClosed() {
    if (state_ == State::Ended)
        return;
    // What arrived before the close still counts.
    onReadyRead();
    if (state_ == State::Ended)
        return;
    if (state_ == State::Header || state_ == State::Waiting || state_ == State::Data ||
        state_ == State::Checking)
        cutShort();
    end();
}

void StreamReception::onIdle() {
    if (state_ == State::Ended)
        return;
    if (state_ == State::Header || state_ == State::Waiting || state_ == State::Data)
        cutShort();
    end();
}

void StreamReception::onHeaderDeadline() {
    if (state_ == State::Header || state_ == State::Waiting)
        end();
}

void StreamReception::onStallCheck() {
    if (state_ != State::Data)
        return;
    if (movedInWindow_ < minBytes_) {
        cutShort();
        return end();
    }
    movedInWindow_ = 0;
}

void StreamReception::dropFile() {
    if (!file_)
        return;
    const QString path = file_->fileName();
    file_->close();
    QFile::remove(path);
    file_.reset();
}

void StreamReception::cutShort() {
    endKernelPart();
    // Only data of a checked stream is worth keeping: the sender checks it before going on.
    if (!keepOnCut_ || !file_ || (state_ != State::Data && state_ != State::Checking) ||
        !file_->flush())
        return dropFile();
    emit cut();
    dropFile(); // whatever the server did not take
}

void StreamReception::close() {
    if (state_ == State::Ended)
        return;
    if (state_ == State::Header || state_ == State::Data || state_ == State::Checking)
        dropFile();
    end();
}

void StreamReception::fail() {
    endKernelPart();
    dropFile();
    state_ = State::Ended;
    digestDeadline_.stop();
    idle_.stop();
    headerDeadline_.stop();
    stallCheck_.stop();
    afterReply_.stop();
    socket_->disconnect(this);
    resetFileLinkSocket(*socket_);
    emit ended();
}

void StreamReception::end() {
    endKernelPart();
    state_ = State::Ended;
    digestDeadline_.stop();
    idle_.stop();
    headerDeadline_.stop();
    stallCheck_.stop();
    afterReply_.stop();
    socket_->disconnect(this);
    socket_->abort();
    emit ended();
}
