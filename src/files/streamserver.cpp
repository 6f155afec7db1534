/*
 * Takes connections on the file port, gives each approved one to a StreamReception, and passes the
 * finished files to OnMSG one at a time. A connection goes through onNewConnection() to serve();
 * its reception then asks plan() how the data is to go and reports back by signals, which end in
 * handOver(), checkStored(), keepCut() and endReception(). Announcements, resume decisions and
 * digests come by calls of their own, before or behind their stream, and are matched to it by name
 * bytes and size. Finished files wait in received_ until the event loop runs deliverNext().
 */
#include "files/streamserver.h"

#include "core/text.h"
#include "files/streamreception.h"
#include "net/acceptpause.h"
#include "net/connection.h"
#include "net/tlsgate.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <sys/statvfs.h>

using namespace Qt::Literals::StringLiterals;

StreamServer::StreamServer(Guard& guard, QObject* parent) : QObject(parent), guard_(guard) {
    // Digest ages are measured on this clock, so it has to run before the first digestArrived().
    clock_.start();
    connect(&server_, &QTcpServer::newConnection, this, &StreamServer::onNewConnection);
    net::restAfterFailedAccepts(server_);
}

StreamServer::~StreamServer() {
    // The receptions are children of this object; left to QObject, they would be destroyed only
    // after the members their callbacks use.
    close();
}

void StreamServer::listen(const QHostAddress& address) {
    const QHostAddress at = address.isNull() ? QHostAddress(QHostAddress::Any) : address;
    if (server_.isListening())
        server_.close();
    // Checked while still an int: narrowed to quint16, 65536 would become 0, which lets the system
    // pick any free port.
    if (Port < 0 || Port > 65535)
        throw Error(u"Недопустимый номер порта %1"_s.arg(Port));
    if (!server_.listen(at, quint16(Port))) {
        const QString message =
            u"Файлы не будут приниматься: не удалось открыть порт %1. %2"_s.arg(Port).arg(
                net::socketErrorText(server_.serverError(), server_.errorString()));
        // A type of its own that carries the port, so a caller can tell a taken port from other
        // failures.
        if (server_.serverError() == QAbstractSocket::AddressInUseError)
            throw PortBusyError(message, Port);
        throw Error(message);
    }
}

void StreamServer::close() {
    server_.close();
    // The member is emptied before anything is deleted, so code that runs meanwhile finds no dying
    // reception in it.
    const QList<StreamReception*> all = std::exchange(receptions_, {});
    for (StreamReception* r : all) {
        r->disconnect(this);
        delete r; // removes its partial file
    }
    while (!received_.empty()) {
        // Answered but never delivered: the name passed is the file's current one, so release()
        // takes it as not renamed and removes it.
        Received item = std::move(received_.front());
        received_.pop_front();
        const QString name = item.file->fileName();
        release(item, name);
    }
    digests_.clear();
    announced_.clear();
    offered_.clear();
}

qint64 StreamServer::bytesReceived() const {
    // A reception counts either in the loop below or, once endReception() has removed it, in
    // endedBytes_, never in both.
    qint64 n = endedBytes_;
    for (const StreamReception* r : receptions_)
        n += r->bytesRead();
    return n;
}

void StreamServer::onNewConnection() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        // Starts as a no, so only an explicit yes from acceptFrom lets the connection on.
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
        // A held socket reaches serve() later through the first callback; only one that is not
        // held is served right here.
        const bool held = net::holdForTls(
            s, security, this, [this](QSslSocket* t) { guard_([&] { serve(t); }); },
            [this](const QString& message) { guard_.report(message); });
        if (!held)
            serve(s);
    }
}

void StreamServer::serve(QTcpSocket* s) {
    {
        // Filled by position, so the order must follow the fields of Deadlines. The values are
        // copied: a later change affects new connections only.
        const StreamReception::Deadlines deadlines{idleTimeoutMs,     headerTimeoutMs,
                                                   stallWindowMs,     stallMinBytes,
                                                   closeAfterReplyMs, digestTimeoutMs};
        // The count given to mayKeep leaves out the stream a running handler has, since
        // deliverNext() pops it from received_ first.
        auto* r = new StreamReception(
            s, receivedDir, deadlines, [this](qint64 size) { return mayStore(size); },
            [this] { return bool(OnMSG) && (!mayKeep || mayKeep(qsizetype(received_.size()))); },
            openSpoolFile ? openSpoolFile : StreamReception::OpenFile(StreamReception::openNewFile),
            this);
        r->setPlan([this](const QByteArray& name, qint64 size) { return plan(name, size); });
        r->setLinkCalls(linkCalls);
        r->setTakesMany(takesMany && takesMany());
        ++served_;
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
        // cut() comes before ended(), so the file is taken while the reception still exists.
        connect(r, &StreamReception::cut, this, [this, r] { keepCut(r); });
        connect(r, &StreamReception::ended, this, [this, r] { endReception(r); });
    }
}

void StreamServer::streamAnnounced(const QByteArray& name, qint64 size) {
    // A peer cannot make these pile up: as many wait as streams may be under way.
    while (!announced_.empty() && qsizetype(announced_.size()) >= qMax(1, maxReceptions))
        announced_.pop_front();
    // Each announcement is good for one stream: takeAnnounced() uses it up. With a limit of 8, the
    // oldest of eight has just gone to make room for this one.
    announced_.emplace_back(name, size);
    if (resumes && resumes() && newCheck)
        makeOffer(name, size);
}

void StreamServer::makeOffer(const QByteArray& name, qint64 size) {
    // The same stream announced again is offered the same bytes, read once.
    if (const auto old = findOffered(name, size); old != offered_.end() && !old->decided) {
        // Copied out because onOffer may call back into the server and change offered_, which
        // would leave `old` dangling.
        const qint64 offset = old->offset;
        const QByteArray digest = old->digest;
        guard_([&] {
            if (onOffer)
                onOffer(name, size, offset, digest);
        });
        return;
    } else if (old != offered_.end()) {
        // A decided offer belongs to an earlier attempt; the new announcement needs a fresh one.
        offered_.erase(old);
    }
    while (!offered_.empty() && qsizetype(offered_.size()) >= qMax(1, maxReceptions))
        offered_.pop_front();
    Offered o{name, size, 0, nullptr, {}, std::nullopt};
    guard_([&] {
        o.check = newCheck();
        // offer() feeds the held bytes to the check and gives their number. With no spool open the
        // offset stays 0 and the digest is that of no bytes.
        if (o.check && spool_.isOpen())
            o.offset = spool_.offer(name, size, *o.check);
    });
    if (!o.check)
        return;
    o.digest = o.check->result();
    const qint64 offset = o.offset;
    const QByteArray digest = o.digest;
    // Stored before onOffer is called, so that a decision made from inside that callback already
    // finds it.
    offered_.push_back(std::move(o));
    guard_([&] {
        if (onOffer)
            onOffer(name, size, offset, digest);
    });
}

std::deque<StreamServer::Offered>::iterator StreamServer::findOffered(const QByteArray& name,
                                                                      qint64 size) {
    return std::find_if(offered_.begin(), offered_.end(),
                        [&](const Offered& o) { return o.size == size && o.name == name; });
}

void StreamServer::resumeDecided(const QByteArray& name, qint64 size, qint64 offset) {
    const auto o = findOffered(name, size);
    // The first decision stands; one without an offer, or a repeated one, changes nothing.
    if (o == offered_.end() || o->decided)
        return;
    // If the header has not come yet, plan() finds this value and starts at once; otherwise the
    // reception that waits for it is begun below.
    o->decided = offset;
    for (StreamReception* r : receptions_) {
        if (r->isWaiting() && r->size() == size && r->rawName() == name) {
            r->begin(startChecked(name, size));
            return;
        }
    }
}

void StreamServer::streamStopped(const QByteArray& name, qint64 size) {
    spool_.drop(name, size);
    if (const auto o = findOffered(name, size); o != offered_.end())
        offered_.erase(o);
    // The connection itself goes on; it only loses the right to leave a partial file behind.
    for (StreamReception* r : receptions_)
        if (r->size() == size && r->rawName() == name)
            r->forgetOnCut();
}

// Once the header is read: how the stream's data goes.
StreamReception::Start StreamServer::plan(const QByteArray& name, qint64 size) {
    // newCheck is tested first, so without it no announcement is used up. The empty Start means
    // Classic.
    if (!newCheck || !takeAnnounced(name, size))
        return {};
    // The sender tells where it starts before it dials; should its word come behind the
    // stream, the stream waits for it.
    if (const auto o = findOffered(name, size); o != offered_.end() && !o->decided) {
        StreamReception::Start wait;
        wait.kind = StreamReception::Start::Kind::Wait;
        return wait;
    }
    return startChecked(name, size);
}

StreamReception::Start StreamServer::startChecked(const QByteArray& name, qint64 size) {
    using Kind = StreamReception::Start::Kind;
    StreamReception::Start start;
    start.keepOnCut = resumes && resumes() && spool_.isOpen();
    const auto o = findOffered(name, size);
    // No offer, or one not decided, counts as a start from the first byte.
    const qint64 from = o != offered_.end() && o->decided ? *o->decided : 0;
    if (from == 0) {
        // From the first byte: whatever was held of it is of no more use.
        if (o != offered_.end())
            offered_.erase(o);
        spool_.drop(name, size);
        start.kind = Kind::Checked;
        // A new check, because the one in the offer may already have been fed with held bytes.
        guard_([&] { start.check = newCheck(); });
        if (!start.check)
            start.kind = Kind::Classic;
        return start;
    }
    // Moved out first: erasing ends the iterator, and the check is still needed below.
    Offered offered = std::move(*o);
    offered_.erase(o);
    // The check has taken in exactly the offered bytes, so only that start fits. Offered 4096, a
    // start at 4096 takes the file, while 5000 gives null and the stream is refused.
    start.file = offered.offset > 0 && from == offered.offset ? spool_.take(name, size, receivedDir)
                                                              : nullptr;
    if (!start.file) {
        // The sender goes on from bytes we do not hold.
        spool_.drop(name, size);
        start.kind = Kind::Refuse;
        return start;
    }
    start.kind = Kind::Resumed;
    start.offset = from;
    start.check = std::move(offered.check);
    // Queued, so onResumed runs after the reception has its Start; everything is captured by value
    // for that later turn.
    QMetaObject::invokeMethod(
        this,
        [this, name, from, size] {
            guard_([&] {
                if (onResumed)
                    onResumed(text::decode(name), from, size);
            });
        },
        Qt::QueuedConnection);
    return start;
}

void StreamServer::keepCut(StreamReception* r) {
    // The file is owned here from now on, and its QFile is destroyed, and so closed, when this
    // returns.
    std::unique_ptr<QFile> file = r->takeFile();
    if (file)
        spool_.keep(r->rawName(), r->size(), *file);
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
            // The loop ends with this call, since a verdict can lead to signals that change
            // receptions_.
            r->verdict(digest);
            return;
        }
    }
    // A peer cannot make these pile up: as many wait as streams may be under way.
    while (!digests_.empty() && qsizetype(digests_.size()) >= qMax(1, maxReceptions))
        digests_.pop_front();
    // The stream is not whole yet; checkStored() looks here once its last byte is in.
    digests_.push_back({name, size, digest, clock_.elapsed()});
}

void StreamServer::checkStored(StreamReception* r) {
    dropStaleDigests();
    for (auto it = digests_.begin(); it != digests_.end(); ++it) {
        if (it->size == r->size() && it->name == r->rawName()) {
            // Copied and erased before the verdict, so one digest cannot answer two streams. If
            // none is found, the reception goes on waiting for digestArrived() or its own
            // deadline.
            const QByteArray digest = it->digest;
            digests_.erase(it);
            r->verdict(digest);
            return;
        }
    }
}

// A digest whose stream never came whole must not be taken for a later stream's.
void StreamServer::dropStaleDigests() {
    // Arrival times only grow towards the back, so the first fresh entry ends the loop. With a
    // limit of 10000, one that came at 5000 goes once the clock is past 15000.
    const qint64 now = clock_.elapsed();
    while (!digests_.empty() && now - digests_.front().arrivedMs > digestTimeoutMs)
        digests_.pop_front();
}

qint64 StreamServer::defaultFreeSpace(const QString& folder) {
    struct statvfs st {};
    if (folder.isEmpty() || ::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return -1;
    // Blocks open to ordinary users times the fragment size, widened before multiplying so that
    // the product does not overflow a 32-bit type: 1000 blocks of 4096 give 4096000.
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
    // Only bytes still to come are added, since stored ones already show as less free space.
    for (const StreamReception* other : receptions_)
        claimed += other->bytesToCome();
    // With 1000 MiB free, 256 in reserve and 300 claimed, a stream of up to 444 MiB fits.
    return size <= free - diskReserve - claimed;
}

void StreamServer::handOver(StreamReception* r) {
    // Answered senders that stay connected are few: the oldest goes when one more comes.
    QList<StreamReception*> answered;
    // Gathered into a list of their own because close() emits ended(), and endReception() then
    // removes from receptions_.
    for (StreamReception* other : receptions_)
        if (other->isAnswered())
            answered.append(other);
    while (answered.size() > qMax(0, maxReceptions)) {
        StreamReception* oldest = answered.takeFirst();
        // The stream being handed over is spared even when it is the oldest, as its file is taken
        // below.
        if (oldest != r)
            oldest->close();
    }
    std::unique_ptr<QFile> file = r->takeFile();
    if (!file)
        return;
    // Every stream answered waits for the handler, however long it is held up (a box standing
    // inside it, say): mayKeep bounds how many are answered at all. Closed while it waits, so
    // that a thousand waiting streams hold no thousand descriptors.
    file->close();
    received_.push_back({r->name(), std::move(file)});
    scheduleDelivery();
}

void StreamServer::endReception(StreamReception* r) {
    // A second ended() stops here, so the bytes are not added twice.
    if (!receptions_.removeOne(r))
        return;
    endedBytes_ += r->bytesRead();
    r->disconnect(this);
    // Deleted later because this runs inside a signal of that same object.
    r->deleteLater();
}

void StreamServer::scheduleDelivery() {
    // At most one delivery is queued. While a handler runs nothing is posted; deliverNext() asks
    // again when it returns.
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
    // Noted before the handler runs, because a rename changes fileName() and release() compares
    // the two.
    const QString firstName = item.file->fileName();
    // The handler may delete the server. `item` is local and release() is static, so the file is
    // still dealt with, and no member is touched after that.
    QPointer<StreamServer> self(this);
    inHandler_ = true;
    guard_([&] {
        if (!item.file->open(QIODevice::ReadWrite | QIODevice::ExistingOnly |
                             QIODevice::Unbuffered) ||
            !item.file->seek(0))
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
