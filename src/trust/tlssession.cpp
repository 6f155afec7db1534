#include "trust/tlssession.h"

#include "core/error.h"

#include <QSignalBlocker>
#include <QSslConfiguration>
#include <QSslSocket>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

QSslConfiguration TlsSession::configuration(const Identity& ours) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3);
    config.setLocalCertificate(ours.certificate());
    config.setPrivateKey(ours.key());
    // Self-signed both ways: ask for the peer's certificate, judge it by its fingerprint. No
    // authority vouches for a copy, so the system's are not even loaded.
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    config.setCaCertificates({});
    return config;
}

TlsSession::TlsSession(Role role, const Identity& ours, std::optional<Fingerprint> pinned,
                       QObject* parent)
    : QObject(parent), role_(role), socket_(new QSslSocket(this)), pinned_(std::move(pinned)) {
    socket_->setSslConfiguration(configuration(ours));
    socket_->setReadBufferSize(ReadBufferBytes);
    connect(socket_, &QSslSocket::encrypted, this, &TlsSession::onEncrypted);
    connect(socket_, &QSslSocket::readyRead, this, &TlsSession::onReadyRead);
    connect(socket_, &QSslSocket::errorOccurred, this, &TlsSession::onError);
    connect(socket_, &QSslSocket::disconnected, this, &TlsSession::onDisconnected);
    limit_.setSingleShot(true);
    limit_.setInterval(HandshakeLimitMs);
    connect(&limit_, &QTimer::timeout, this, [this] {
        fail(u"Шифрованное соединение не установлено: собеседник не ответил вовремя"_s);
    });
}

TlsSession::~TlsSession() = default;

void TlsSession::start(qintptr descriptor) {
    if (state_ != State::Idle)
        throw Error(u"Шифрованное соединение уже начато"_s);
    if (!socket_->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        throw Error(u"Шифрованное соединение не установлено: %1"_s.arg(socket_->errorString()));
    }
    state_ = State::Handshake;
    limit_.start();
    if (role_ == Role::Client)
        socket_->startClientEncryption();
    else
        socket_->startServerEncryption();
}

void TlsSession::start(QTcpSocket* plain) {
    if (plain->state() != QAbstractSocket::ConnectedState || plain->bytesAvailable() > 0)
        throw Error(u"Шифрованное соединение не установлено: соединение уже не чистое"_s);
    const int descriptor = ::fcntl(int(plain->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        throw Error(u"Шифрованное соединение не установлено: нет второго дескриптора"_s);
    {
        // Its owner hears nothing of the close: the connection itself goes on here.
        const QSignalBlocker quiet(plain);
        plain->abort();
    }
    start(qintptr(descriptor));
}

void TlsSession::send(QByteArrayView bytes) {
    if (state_ == State::Established)
        socket_->write(bytes.data(), bytes.size());
    else if (state_ != State::Ended)
        waiting_ += bytes;
}

QByteArray TlsSession::receive(qint64 maxBytes) {
    if (peer_.isNull())
        return {};
    return maxBytes < 0 ? socket_->readAll() : socket_->read(maxBytes);
}

qint64 TlsSession::bytesAvailable() const {
    return peer_.isNull() ? 0 : socket_->bytesAvailable();
}

void TlsSession::close() {
    if (state_ == State::Established) {
        state_ = State::Ended;
        socket_->disconnectFromHost();
    } else if (state_ != State::Ended) {
        state_ = State::Ended;
        waiting_.clear();
        limit_.stop();
        socket_->abort();
    }
}

void TlsSession::onEncrypted() {
    if (state_ != State::Handshake)
        return;
    limit_.stop();
    const QSslCertificate certificate = socket_->peerCertificate();
    const Fingerprint theirs = Fingerprint::of(certificate);
    if (socket_->sessionProtocol() != QSsl::TlsV1_3)
        return fail(u"Шифрованное соединение не установлено: собеседник не знает TLS 1.3"_s);
    if (theirs.isNull())
        return fail(u"Собеседник не предъявил ключ. Соединение прервано"_s);
    if (pinned_ && *pinned_ != theirs)
        return fail(u"Ключ собеседника не тот, которому вы доверяете: возможно, кто-то встал "
                    u"между вами. Соединение прервано"_s);
    peer_ = theirs;
    state_ = State::Established;
    if (!waiting_.isEmpty())
        socket_->write(std::exchange(waiting_, {}));
    later([this] { emit established(); });
    if (socket_->bytesAvailable() > 0)
        onReadyRead();
}

void TlsSession::onReadyRead() {
    if (peer_.isNull() || readQueued_)
        return;
    readQueued_ = true;
    later([this] {
        readQueued_ = false;
        if (socket_->bytesAvailable() > 0)
            emit readable();
    });
}

void TlsSession::onError() {
    const QAbstractSocket::SocketError error = socket_->error();
    if (error == QAbstractSocket::RemoteHostClosedError)
        return onDisconnected();
    // OpenSSL's own words stay in brackets, for whoever looks into it further.
    const QString detail = socket_->errorString();
    if (state_ == State::Established)
        return fail(u"Шифрованное соединение прервано: %1"_s.arg(detail));
    if (error == QAbstractSocket::SslHandshakeFailedError)
        return fail(u"Шифрованное соединение не установлено: собеседник говорит не по "
                    u"TLS 1.3 (%1)"_s.arg(detail));
    fail(u"Шифрованное соединение не установлено: %1"_s.arg(detail));
}

void TlsSession::onDisconnected() {
    if (state_ == State::Established) {
        state_ = State::Ended;
        later([this] { emit closedByPeer(); });
    } else if (state_ == State::Handshake) {
        fail(u"Шифрованное соединение не установлено: собеседник закрыл соединение"_s);
    }
}

void TlsSession::fail(const QString& message) {
    if (state_ == State::Ended)
        return;
    state_ = State::Ended;
    failure_ = message;
    waiting_.clear();
    limit_.stop();
    socket_->abort();
    later([this, message] { emit failed(message); });
}

template <class F> void TlsSession::later(F raise) {
    QTimer::singleShot(0, this, std::move(raise));
}
