#include "files/streamserver.h"

#include "files/streamreception.h"
#include "net/acceptpause.h"
#include "net/connection.h"

#include <QPointer>
#include <QTcpSocket>
#include <sys/statvfs.h>

using namespace Qt::Literals::StringLiterals;

StreamServer::StreamServer(Guard& guard, QObject* parent) : QObject(parent), guard_(guard) {
    clock_.start();
    connect(&server_, &QTcpServer::newConnection, this, &StreamServer::onNewConnection);
    net::restAfterFailedAccepts(server_);
}

StreamServer::~StreamServer() {
    close();
}

void StreamServer::listen(const QHostAddress& address) {
    const QHostAddress at = address.isNull() ? QHostAddress(QHostAddress::Any) : address;
    if (server_.isListening())
        server_.close();
    if (Port < 0 || Port > 65535)
        throw Error(u"Недопустимый номер порта %1"_s.arg(Port));
    if (!server_.listen(at, quint16(Port))) {
        const QString message =
            u"Файлы не будут приниматься: не удалось открыть порт %1. %2"_s.arg(Port).arg(
                net::socketErrorText(server_.serverError(), server_.errorString()));
        if (server_.serverError() == QAbstractSocket::AddressInUseError)
            throw PortBusyError(message, Port);
        throw Error(message);
    }
}

void StreamServer::close() {
    server_.close();
    const QList<StreamReception*> all = std::exchange(receptions_, {});
    for (StreamReception* r : all) {
        r->disconnect(this);
        delete r; // removes its partial file
    }
    while (!received_.empty()) {
        Received item = std::move(received_.front());
        received_.pop_front();
        const QString name = item.file->fileName();
        release(item, name);
    }
    digests_.clear();
    announced_.clear();
}

qint64 StreamServer::bytesReceived() const {
    qint64 n = endedBytes_;
    for (const StreamReception* r : receptions_)
        n += r->bytesRead();
    return n;
}

void StreamServer::onNewConnection() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        bool accepted = false;
        const QHostAddress from = s->peerAddress();
        guard_([&] { accepted = acceptFrom && acceptFrom(from); });
        if (!accepted) {
            s->abort();
            s->deleteLater();
            continue;
        }
        if (receivingCount() >= maxReceptions) {
            s->abort();
            s->deleteLater();
            continue;
        }
        const StreamReception::Deadlines deadlines{idleTimeoutMs,     headerTimeoutMs,
                                                   stallWindowMs,     stallMinBytes,
                                                   closeAfterReplyMs, digestTimeoutMs};
        auto* r = new StreamReception(
            s, receivedDir, deadlines, [this](qint64 size) { return mayStore(size); },
            [this] { return bool(OnMSG); },
            openSpoolFile ? openSpoolFile : StreamReception::OpenFile(StreamReception::openNewFile),
            this);
        if (newCheck)
            guard_([&] {
                r->setCheck(newCheck(), [this](const QByteArray& name, qint64 size) {
                    return takeAnnounced(name, size);
                });
            });
        receptions_.append(r);
        connect(r, &StreamReception::complete, this, [this, r] { handOver(r); });
        connect(r, &StreamReception::stored, this, [this, r] { checkStored(r); });
        connect(r, &StreamReception::corrupted, this, [this, r] {
            // Told from the event loop: the handler may open a box.
            QMetaObject::invokeMethod(
                this,
                [this, name = r->name()] {
                    guard_([&] {
                        if (onCorrupted)
                            onCorrupted(name);
                    });
                },
                Qt::QueuedConnection);
        });
        connect(r, &StreamReception::ended, this, [this, r] { endReception(r); });
    }
}

void StreamServer::streamAnnounced(const QByteArray& name, qint64 size) {
    // A peer cannot make these pile up: as many wait as streams may be under way.
    while (!announced_.empty() && qsizetype(announced_.size()) >= qMax(1, maxReceptions))
        announced_.pop_front();
    announced_.emplace_back(name, size);
}

bool StreamServer::takeAnnounced(const QByteArray& name, qint64 size) {
    for (auto it = announced_.begin(); it != announced_.end(); ++it) {
        if (it->first == name && it->second == size) {
            announced_.erase(it);
            return true;
        }
    }
    return false;
}

void StreamServer::digestArrived(const QByteArray& name, qint64 size, const QByteArray& digest) {
    dropStaleDigests();
    for (StreamReception* r : receptions_) {
        if (r->isChecking() && r->size() == size && r->rawName() == name) {
            r->verdict(digest);
            return;
        }
    }
    // A peer cannot make these pile up: as many wait as streams may be under way.
    while (!digests_.empty() && qsizetype(digests_.size()) >= qMax(1, maxReceptions))
        digests_.pop_front();
    digests_.push_back({name, size, digest, clock_.elapsed()});
}

void StreamServer::checkStored(StreamReception* r) {
    dropStaleDigests();
    for (auto it = digests_.begin(); it != digests_.end(); ++it) {
        if (it->size == r->size() && it->name == r->rawName()) {
            const QByteArray digest = it->digest;
            digests_.erase(it);
            r->verdict(digest);
            return;
        }
    }
}

// A digest whose stream never came whole must not be taken for a later stream's.
void StreamServer::dropStaleDigests() {
    const qint64 now = clock_.elapsed();
    while (!digests_.empty() && now - digests_.front().arrivedMs > digestTimeoutMs)
        digests_.pop_front();
}

qint64 StreamServer::defaultFreeSpace(const QString& folder) {
    struct statvfs st {};
    if (folder.isEmpty() || ::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

int StreamServer::receivingCount() const {
    int n = 0;
    for (const StreamReception* r : receptions_)
        n += r->isAnswered() ? 0 : 1;
    return n;
}

bool StreamServer::mayStore(qint64 size) const {
    const qint64 free = freeSpace ? freeSpace(receivedDir) : -1;
    if (free < 0)
        return true; // unknown: the write error tells when the disk is full
    // The one asking is still reading its header and claims nothing yet.
    qint64 claimed = 0;
    for (const StreamReception* other : receptions_)
        claimed += other->bytesToCome();
    return size <= free - diskReserve - claimed;
}

void StreamServer::handOver(StreamReception* r) {
    // Answered senders that stay connected are few: the oldest goes when one more comes.
    QList<StreamReception*> answered;
    for (StreamReception* other : receptions_)
        if (other->isAnswered())
            answered.append(other);
    while (answered.size() > qMax(0, maxReceptions)) {
        StreamReception* oldest = answered.takeFirst();
        if (oldest != r)
            oldest->close();
    }
    std::unique_ptr<QFile> file = r->takeFile();
    if (!file)
        return;
    // A handler held up (a box standing inside it, say) must not let finished streams pile
    // up, each with its file: the newest one waits in place of an older one, which is gone
    // for good. Each replaces the last received file anyway.
    while (!received_.empty()) {
        Received older = std::move(received_.front());
        received_.pop_front();
        const QString name = older.file->fileName();
        release(older, name);
    }
    received_.push_back({r->name(), std::move(file)});
    scheduleDelivery();
}

void StreamServer::endReception(StreamReception* r) {
    if (!receptions_.removeOne(r))
        return;
    endedBytes_ += r->bytesRead();
    r->disconnect(this);
    r->deleteLater();
}

void StreamServer::scheduleDelivery() {
    if (deliveryQueued_ || inHandler_ || received_.empty())
        return;
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(this, &StreamServer::deliverNext, Qt::QueuedConnection);
}

void StreamServer::deliverNext() {
    deliveryQueued_ = false;
    // One handler at a time: a stream completed while a handler keeps the loop turning
    // waits for it to return.
    if (inHandler_ || received_.empty())
        return;
    Received item = std::move(received_.front());
    received_.pop_front();
    const QString firstName = item.file->fileName();
    QPointer<StreamServer> self(this);
    inHandler_ = true;
    guard_([&] {
        if (!item.file->seek(0))
            throw Error(u"Не удалось прочитать полученный файл"_s);
        if (OnMSG)
            OnMSG(*this, item.name, *item.file);
    });
    release(item, firstName);
    if (!self)
        return;
    inHandler_ = false;
    scheduleDelivery();
}

void StreamServer::release(Received& item, const QString& firstName) {
    if (item.file->isOpen())
        item.file->close();
    // Renamed by the handler: it is the handler's file now.
    if (item.file->fileName() == firstName)
        QFile::remove(firstName);
    item.file.reset();
}
