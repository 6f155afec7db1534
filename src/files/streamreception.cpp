#include "files/streamreception.h"

#include "core/text.h"
#include "files/filelinksocket.h"
#include "files/streamheader.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {
// The socket buffers at most this much ahead of us, so the receiver's memory stays flat
// however fast the sender is and however slow the disk.
constexpr qint64 SocketBufferSize = 1024 * 1024;
constexpr qint64 ReadChunk = 256 * 1024;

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

void StreamReception::onReadyRead() {
    if (state_ == State::Ended)
        return;
    if ((state_ == State::Header || state_ == State::Data) && socket_->bytesAvailable() > 0)
        idle_.start();
    if (state_ == State::Header)
        readHeader();
    if (state_ == State::Data)
        readData();
    if (state_ == State::Checking || state_ == State::Replied || state_ == State::Refused)
        discard();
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
    state_ = State::Data;
    movedInWindow_ = 0;
    stallCheck_.start();
    if (remaining_ == 0)
        completeData();
}

void StreamReception::readData() {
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

void StreamReception::completeData() {
    stallCheck_.stop();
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
    if (senderDigest == check_->result())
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
