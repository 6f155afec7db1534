/*
 * Takes one connection at a time from the hellos to the frames. start() clears the state and arms
 * the deadline, read() pulls bytes off the connection, and take() feeds them to the hello reader
 * and, once both sides agree, to the frame reader. When TLS is agreed and has a handler, the
 * channel waits in between until the owner calls secured(). Handlers may end or replace the
 * connection while they run, so the reading code checks afterwards that it still stands on the
 * same one. A malformed hello or frame ends in stop(), which asks for the link to be dropped.
 */
#include "control/capabilitychannel.h"

CapabilityChannel::CapabilityChannel(Guard& guard, Hello ours, QObject* parent)
    : QObject(parent), guard_(guard), ours_(std::move(ours)) {
    helloDeadline_.setSingleShot(true);
    // A peer that says nothing, or trickles its hello, is taken for a classic one.
    connect(&helloDeadline_, &QTimer::timeout, this, [this] {
        if (connection_ && !isAgreed())
            guard_([this] { stop(true); });
    });
}

bool CapabilityChannel::has(QStringView capability) const {
    return isAgreed() && agreement_->capabilities.contains(capability);
}

void CapabilityChannel::setOurCapability(QStringView capability) {
    if (!ours_.capabilities.contains(capability))
        ours_.capabilities.append(capability.toString());
}

void CapabilityChannel::dropOurCapability(QStringView capability) {
    ours_.capabilities.removeAll(capability.toString());
}

void CapabilityChannel::start(net::Connection* c, Side side) {
    // The old channel is ended before the new connection is stored, so onLost for the old one runs
    // before any state of the new one exists. A second start on the same connection only resets
    // the state.
    if (connection_ && connection_ != c)
        stop(true);
    connection_ = c;
    side_ = side;
    securing_ = false;
    // Fresh readers keep half a hello or frame of an earlier connection from being joined to the
    // first bytes of this one.
    helloReader_ = {};
    frameReader_ = {};
    agreement_.reset();
    peer_ = {};
    helloDeadline_.start(helloTimeoutMs);
    if (side == Side::Dialler)
        c->sendBytes(hello::encode(ours_));
}

void CapabilityChannel::secured(const QByteArray& early) {
    // Outside the securing stage the call does nothing, so a repeated or late one cannot run
    // onAgreed again.
    if (!securing_ || !connection_)
        return;
    // Cleared before onAgreed runs, as isAgreed() and send() refuse while it is set and the
    // handler may want to send at once.
    securing_ = false;
    const QPointer<net::Connection> held = connection_;
    if (onAgreed)
        onAgreed();
    // The early bytes belong to the connection that was secured; if the handler ended or replaced
    // it, they are dropped.
    if (held && held == connection_ && !early.isEmpty())
        take(early);
}

void CapabilityChannel::read(net::Connection* c) {
    if (!c)
        return;
    if (c == connection_ && securing_) {
        // While securing, the bytes are the owner's to read; the frame reader must not see them.
        if (secureRead)
            secureRead(c);
        else
            c->receiveBytes(MaxRead);
        return;
    }
    const QByteArray bytes = c->receiveBytes(MaxRead);
    if (c != connection_)
        return; // read off and dropped: no channel stands on it
    take(bytes);
}

void CapabilityChannel::take(QByteArrayView bytes) {
    if (!isAgreed()) {
        const hello::Reader::Status s = helloReader_.feed(bytes);
        if (s == hello::Reader::Status::NeedMore)
            return;
        if (s == hello::Reader::Status::Malformed)
            return stop(true);
        // The listener answers only a whole, well-formed hello, and does so before comparing, so a
        // dialler it shares no ground with still gets this side's hello.
        if (side_ == Side::Listener)
            connection_->sendBytes(hello::encode(ours_));
        agreement_ = hello::commonGround(ours_, helloReader_.hello());
        if (!agreement_)
            return stop(true);
        // The deadline covers the hellos only and does not run while the connection is being
        // secured.
        helloDeadline_.stop();
        peer_ = helloReader_.hello();
        const QPointer<net::Connection> held = connection_;
        if (onSecure && agreement_->capabilities.contains(hello::Tls)) {
            // Nothing may follow a hello in plain before the handshake: that would be a
            // byte that no side could tell from the handshake's own.
            if (!bytes.isEmpty())
                return stop(true);
            // Set before the handler runs, because the owner may call secured() from inside it,
            // and that returns at once unless this is set.
            securing_ = true;
            onSecure(connection_, side_);
            return;
        }
        if (onAgreed)
            onAgreed();
        if (!held || held != connection_)
            return;
    }
    // One read may hold several frames or part of one: feed() takes at most one frame from the
    // front, and an unfinished one stays in the reader until the next read.
    while (!bytes.isEmpty()) {
        const channelframe::Reader::Status s = frameReader_.feed(bytes);
        if (s == channelframe::Reader::Status::Malformed)
            return stop(true);
        if (s == channelframe::Reader::Status::NeedMore)
            return;
        const QPointer<net::Connection> held = connection_;
        frameArrived(frameReader_.frame());
        // What is left in `bytes` came from the old connection and must not reach a channel that a
        // handler has started on another.
        if (!held || held != connection_)
            return;
    }
}

void CapabilityChannel::frameArrived(const channelframe::Frame& frame) {
    // A kind this copy does not know belongs to a capability it does not have: skipped.
    if (!has(hello::Digest))
        return;
    if (frame.kind == channelframe::StreamKind) {
        const std::optional<channelframe::Announce> a = channelframe::parseAnnounce(frame.body);
        if (!a)
            return stop(true);
        if (onAnnounce)
            onAnnounce(*a);
    } else if (frame.kind == channelframe::DigestKind) {
        const std::optional<channelframe::Digest> d = channelframe::parseDigest(frame.body);
        if (!d)
            return stop(true);
        if (onDigest)
            onDigest(*d);
    } else if (resumes()) {
        resumeFrameArrived(frame);
    }
}

void CapabilityChannel::resumeFrameArrived(const channelframe::Frame& frame) {
    if (frame.kind == channelframe::OfferKind) {
        const std::optional<channelframe::Offer> o = channelframe::parseOffer(frame.body);
        if (!o)
            return stop(true);
        if (onOffer)
            onOffer(*o);
    } else if (frame.kind == channelframe::ResumeKind) {
        const std::optional<channelframe::Resume> r = channelframe::parseResume(frame.body);
        if (!r)
            return stop(true);
        if (onResume)
            onResume(*r);
    } else if (frame.kind == channelframe::StopKind) {
        const std::optional<channelframe::Announce> s = channelframe::parseAnnounce(frame.body);
        if (!s)
            return stop(true);
        if (onStop)
            onStop(*s);
    }
}

void CapabilityChannel::send(const channelframe::Frame& frame) {
    // A frame that cannot go now is dropped, not queued, so the owner sends after onAgreed.
    if (connection_ && !securing_ && has(hello::Digest))
        connection_->sendBytes(channelframe::encode(frame));
}

void CapabilityChannel::sendAnnounce(const channelframe::Announce& announce) {
    send(channelframe::encodeAnnounce(announce));
}

void CapabilityChannel::sendDigest(const channelframe::Digest& digest) {
    send(channelframe::encodeDigest(digest));
}

void CapabilityChannel::sendOffer(const channelframe::Offer& offer) {
    if (resumes())
        send(channelframe::encodeOffer(offer));
}

void CapabilityChannel::sendResume(const channelframe::Resume& resume) {
    if (resumes())
        send(channelframe::encodeResume(resume));
}

void CapabilityChannel::sendStop(const channelframe::Announce& stopped) {
    if (resumes())
        send(channelframe::encodeStop(stopped));
}

void CapabilityChannel::end(net::Connection* c) {
    // A late end of a connection already replaced must not take down the channel on the new one.
    if (!connection_ || (c && c != connection_))
        return;
    stop(false);
}

void CapabilityChannel::stop(bool closeLink) {
    net::Connection* c = connection_;
    // The state is cleared before the callbacks: if close leads back into end(), that finds no
    // connection and returns, so onLost runs once for each channel ended.
    connection_ = nullptr;
    helloDeadline_.stop();
    agreement_.reset();
    securing_ = false;
    if (!c)
        return;
    if (closeLink && close)
        close(c);
    if (onLost)
        onLost();
}
