#include "trust/pairingexchange.h"

#include "core/error.h"

#include <QCryptographicHash>
#include <openssl/rand.h>

using namespace Qt::Literals::StringLiterals;

namespace pairing {

QByteArray commitment(QByteArrayView nonce) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(CommitLabel);
    hash.addData(nonce);
    return hash.result();
}

QByteArray encode(Kind kind, QByteArrayView body) {
    if (body.size() != BodySize)
        throw Error(u"Сообщение сверки не собрать: в нём не %1 байта"_s.arg(BodySize));
    QByteArray out;
    out.reserve(MessageSize);
    out += Magic;
    out += Version;
    out += char(kind);
    out += char(BodySize);
    out += body;
    return out;
}

MessageReader::Status MessageReader::feed(QByteArrayView& bytes) {
    qsizetype used = 0;
    while (status_ == Status::NeedMore && used < bytes.size())
        status_ = take(bytes[used++]);
    bytes = bytes.sliced(used);
    return status_;
}

MessageReader::Status MessageReader::take(char c) {
    const qsizetype at = taken_++;
    if (at < Magic.size())
        return c == Magic[at] ? Status::NeedMore : Status::Malformed;
    switch (at) {
    case 2:
        return c == Version ? Status::NeedMore : Status::OtherVersion;
    case 3:
        if (c != char(Kind::Commit) && c != char(Kind::Nonce) && c != char(Kind::Reveal))
            return Status::Malformed;
        kind_ = Kind(c);
        return Status::NeedMore;
    case 4:
        if (quint8(c) > BodySize)
            return Status::TooLong;
        if (quint8(c) < BodySize)
            return Status::Malformed;
        body_.reserve(BodySize);
        return Status::NeedMore;
    default:
        body_ += c;
        return body_.size() == BodySize ? Status::Complete : Status::NeedMore;
    }
}

} // namespace pairing

namespace {

QByteArray freshNonce() {
    QByteArray nonce(pairing::NonceSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), int(nonce.size())) != 1)
        throw Error(u"Сверка кода не начата: системе не хватило случайных чисел"_s);
    return nonce;
}

} // namespace

PairingExchange::PairingExchange(Role role, Fingerprint ours, Fingerprint theirs)
    : PairingExchange(role, std::move(ours), std::move(theirs), freshNonce()) {}

PairingExchange::PairingExchange(Role role, Fingerprint ours, Fingerprint theirs, QByteArray nonce)
    : role_(role), ours_(std::move(ours)), theirs_(std::move(theirs)), nonce_(std::move(nonce)),
      step_(role == Role::Dialler ? Step::Start : Step::AwaitCommit) {
    if (ours_.isNull() || theirs_.isNull())
        throw Error(u"Код для сверки не получить: ключ собеседника неизвестен"_s);
    if (nonce_.size() != pairing::NonceSize)
        throw Error(u"Сверка кода не начата: случайное число не той длины"_s);
}

QByteArray PairingExchange::start() {
    if (role_ != Role::Dialler || step_ != Step::Start)
        return {};
    step_ = Step::AwaitNonce;
    return pairing::encode(pairing::Kind::Commit, pairing::commitment(nonce_));
}

QByteArray PairingExchange::feed(QByteArrayView& bytes) {
    QByteArray reply;
    while (state_ == State::Running && !bytes.isEmpty()) {
        if (step_ == Step::Start) {
            fail(Fault::OutOfTurn);
            break;
        }
        using Status = pairing::MessageReader::Status;
        switch (reader_.feed(bytes)) {
        case Status::NeedMore:
            break;
        case Status::Complete:
            take(reader_.kind(), reader_.body(), reply);
            reader_ = {};
            break;
        case Status::Malformed:
            fail(Fault::Malformed);
            break;
        case Status::OtherVersion:
            fail(Fault::OtherVersion);
            break;
        case Status::TooLong:
            fail(Fault::TooLong);
            break;
        }
    }
    // What was answered before a failure would only go to a peer that is being cut off.
    return state_ == State::Failed ? QByteArray() : reply;
}

void PairingExchange::take(pairing::Kind kind, const QByteArray& body, QByteArray& reply) {
    using pairing::Kind;
    switch (step_) {
    case Step::AwaitCommit:
        if (kind != Kind::Commit)
            return fail(Fault::OutOfTurn);
        commitment_ = body;
        reply += pairing::encode(Kind::Nonce, nonce_);
        step_ = Step::AwaitReveal;
        return;
    case Step::AwaitNonce:
        if (kind != Kind::Nonce)
            return fail(Fault::OutOfTurn);
        reply += pairing::encode(Kind::Reveal, nonce_);
        code_ = pairing::code(ours_, theirs_, nonce_, body);
        step_ = Step::Over;
        state_ = State::Done;
        return;
    case Step::AwaitReveal:
        if (kind != Kind::Reveal)
            return fail(Fault::OutOfTurn);
        if (pairing::commitment(body) != commitment_)
            return fail(Fault::WrongReveal);
        code_ = pairing::code(ours_, theirs_, body, nonce_);
        step_ = Step::Over;
        state_ = State::Done;
        return;
    case Step::Start:
    case Step::Over:
        return fail(Fault::OutOfTurn);
    }
}

void PairingExchange::expire() {
    if (state_ == State::Running)
        fail(Fault::Late);
}

void PairingExchange::fail(Fault fault) {
    state_ = State::Failed;
    fault_ = fault;
    step_ = Step::Over;
    code_.clear();
}

QString PairingExchange::failure() const {
    switch (fault_) {
    case Fault::None:
        return {};
    case Fault::Malformed:
        return u"Сверка кода не удалась: собеседник прислал не то, что положено при сверке. "
               u"Соединение прервано"_s;
    case Fault::OtherVersion:
        return u"Сверка кода не удалась: собеседник ведёт сверку по другой версии программы. "
               u"Соединение прервано"_s;
    case Fault::TooLong:
        return u"Сверка кода не удалась: сообщение собеседника длиннее положенного. "
               u"Соединение прервано"_s;
    case Fault::OutOfTurn:
        return u"Сверка кода не удалась: собеседник нарушил порядок сверки. "
               u"Соединение прервано"_s;
    case Fault::WrongReveal:
        return u"Сверка кода не удалась: собеседник открыл не то число, что обещал, — "
               u"возможно, кто-то встал между вами. Соединение прервано"_s;
    case Fault::Late:
        return u"Сверка кода не удалась: собеседник не ответил вовремя. Соединение прервано"_s;
    }
    return {};
}
