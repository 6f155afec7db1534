/*
 * Joins the two ends of the file transfer to the capability channel by filling in callbacks on
 * both sides. What the client announces, digests, resumes or stops, and what the server offers,
 * goes out as channel messages; messages that come in are handed to the opposite end. What the
 * peer can do is asked of the channel whenever a callback runs, not fixed at linking. The
 * callbacks hold plain pointers to both objects, so unlinkFilesFromChannel() must run before
 * either is destroyed.
 */
#include "app/filechannel.h"

#include "app/digestcheck.h"
#include "control/capabilitychannel.h"
#include "files/Unit1.h"
#include "files/threadedcheck.h"

void linkFilesToChannel(CapabilityChannel& channel, TFSForm& files) {
    CapabilityChannel* c = &channel;
    FileTransfer* f = &files.transfer;
    const NewStreamCheck newCheck = [c]() -> std::unique_ptr<StreamCheck> {
        if (!c->has(hello::Digest))
            return nullptr;
        // Off the thread that moves the bytes, which would otherwise wait for it.
        return std::make_unique<ThreadedCheck>(std::make_unique<DigestCheck>());
    };
    f->FClient.newCheck = newCheck;
    f->FServ.newCheck = newCheck;
    f->FClient.onAnnounce = [c](const QByteArray& name, qint64 size) {
        // The braces follow the frame's own field order, size before name, the reverse of the
        // callback's parameters.
        c->sendAnnounce({size, name});
    };
    c->onAnnounce = [f](const channelframe::Announce& a) {
        f->FServ.streamAnnounced(a.name, a.size);
    };
    f->FClient.onDigest = [c](const QByteArray& name, qint64 size, const QByteArray& digest) {
        c->sendDigest({size, digest, name});
    };
    c->onDigest = [f](const channelframe::Digest& d) {
        f->FServ.digestArrived(d.name, d.size, d.digest);
    };

    const auto resumes = [c] { return c->resumes(); };
    f->FClient.resumes = resumes;
    f->FServ.resumes = resumes;
    // Offers run against the stream: the receiving server names an offset, the peer's client
    // answers through onResume, and that answer reaches resumeDecided() here.
    f->FServ.onOffer = [c](const QByteArray& name, qint64 size, qint64 offset,
                           const QByteArray& digest) {
        c->sendOffer({size, offset, digest, name});
    };
    c->onOffer = [f](const channelframe::Offer& o) {
        f->FClient.offerArrived(o.name, o.size, o.offset, o.digest);
    };
    f->FClient.onResume = [c](const QByteArray& name, qint64 size, qint64 offset) {
        c->sendResume({size, offset, name});
    };
    c->onResume = [f](const channelframe::Resume& r) {
        f->FServ.resumeDecided(r.name, r.size, r.offset);
    };
    // Names under folders go as paths to a peer that keeps folders; to any other, flat.
    const auto folders = [c] { return c->has(hello::Folders); };
    f->peerTakesFolders = folders;
    f->peerSendsFolders = folders;
    // Between two copies that both have it, the files of a batch share one connection.
    const auto batch = [c] { return c->has(hello::Batch); };
    f->FClient.keepsOpen = batch;
    f->FServ.takesMany = batch;
    f->FClient.onStop = [c](const QByteArray& name, qint64 size) { c->sendStop({size, name}); };
    c->onStop = [f](const channelframe::Announce& a) { f->FServ.streamStopped(a.name, a.size); };
}

void unlinkFilesFromChannel(CapabilityChannel& channel, TFSForm& files) {
    channel.onAnnounce = nullptr;
    channel.onDigest = nullptr;
    channel.onOffer = nullptr;
    channel.onResume = nullptr;
    channel.onStop = nullptr;
    files.transfer.peerTakesFolders = nullptr;
    files.transfer.peerSendsFolders = nullptr;
    files.transfer.FServ.takesMany = nullptr;
    StreamClient& client = files.transfer.FClient;
    client.keepsOpen = nullptr;
    // By now keepsOpen is cleared, so nothing asks for another kept connection while these close;
    // the client's other callbacks are still set.
    client.closeKept();
    client.newCheck = nullptr;
    client.onAnnounce = nullptr;
    client.onDigest = nullptr;
    client.resumes = nullptr;
    client.onResume = nullptr;
    client.onStop = nullptr;
    StreamServer& server = files.transfer.FServ;
    server.newCheck = nullptr;
    server.resumes = nullptr;
    server.onOffer = nullptr;
}
