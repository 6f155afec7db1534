// A computer in the middle of two copies: it listens on the chat, tennis, control, channel and
// file ports of its own address and passes every connection on to the copy behind it, keeping a
// record of each byte that goes by. It can stop passing the channel, or present a key of its
// own on the channel as a man in the middle would.
#pragma once

#include "net/chatlinks.h"
#include "support/testnet.h"
#include "trust/identity.h"
#include "trust/tlssession.h"

#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <memory>

class Relay : public QObject {
public:
    enum class Mode { Pass, BlockChannel, OwnKey };
    static constexpr int FilePort = 7777;

    // Listens on `host`'s address, passes on to `to` from that same address.
    Relay(int host, const QHostAddress& to, int basePort = ChatLinks::DefaultBasePort)
        : address_(testAddress(host)), to_(to), identity_(Identity::generate()),
          channelPort_(basePort + ChatLinks::ChannelOffset) {
        for (const int port :
             {basePort, basePort + ChatLinks::TennisOffset, basePort + ChatLinks::ControlOffset,
              basePort + ChatLinks::ChannelOffset, int(FilePort)}) {
            auto* server = new Server(this, port);
            server->listen(address_, quint16(port));
            servers_.append(server);
        }
    }

    bool listening() const {
        for (const Server* s : servers_)
            if (!s->isListening())
                return false;
        return true;
    }
    QHostAddress address() const { return address_; }
    void setMode(Mode mode) { mode_ = mode; }
    // Every byte passed on so far, both ways, all ports.
    const QByteArray& seen() const { return seen_; }
    // Writes `bytes` into the newest connection passed on to `port`, toward the copy behind.
    void inject(int port, const QByteArray& bytes) {
        for (qsizetype i = pipes_.size() - 1; i >= 0; --i)
            if (pipes_.at(i).first == port && pipes_.at(i).second->far) {
                pipes_.at(i).second->far->write(bytes);
                return;
            }
    }
    // How many channel connections the relay met with its own key on both sides.
    int interposed() const { return interposed_; }

private:
    class Server : public QTcpServer {
    public:
        Server(Relay* relay, int port) : QTcpServer(relay), relay_(relay), port_(port) {}

    protected:
        void incomingConnection(qintptr descriptor) override { relay_->take(descriptor, port_); }

    private:
        Relay* relay_;
        int port_;
    };

    // One connection passed on: `near` from the dialling copy, `far` to the copy behind.
    struct Pipe {
        QPointer<QSslSocket> near, far;
        bool channel = false;
        // OwnKey on the channel: the hellos pass in plain, then each side meets our key.
        int hellosSeen = 0;
        bool ownKey = false;
    };

    void take(qintptr descriptor, int port) {
        const bool channel = port == channelPort_;
        if (channel && mode_ == Mode::BlockChannel) {
            QTcpSocket refuse;
            refuse.setSocketDescriptor(descriptor);
            refuse.abort();
            return;
        }
        auto pipe = std::make_shared<Pipe>();
        pipe->channel = channel;
        pipe->ownKey = channel && mode_ == Mode::OwnKey;
        pipes_.append({port, pipe});
        pipe->near = new QSslSocket(this);
        pipe->far = new QSslSocket(this);
        if (pipe->ownKey) {
            const QSslConfiguration config = TlsSession::configuration(identity_);
            pipe->near->setSslConfiguration(config);
            pipe->far->setSslConfiguration(config);
        }
        pipe->near->setSocketDescriptor(descriptor);
        pipe->far->bind(address_);
        pipe->far->connectToHost(to_, quint16(port));
        QObject::connect(pipe->near, &QSslSocket::readyRead, this,
                         [this, pipe] { pass(*pipe, true); });
        QObject::connect(pipe->far, &QSslSocket::readyRead, this,
                         [this, pipe] { pass(*pipe, false); });
        QObject::connect(pipe->far, &QSslSocket::connected, this,
                         [this, pipe] { pass(*pipe, true); });
        for (QSslSocket* s : {pipe->near.data(), pipe->far.data()}) {
            QObject::connect(s, &QSslSocket::disconnected, this, [pipe] { cut(*pipe); });
            QObject::connect(s, &QSslSocket::errorOccurred, this, [pipe] { cut(*pipe); });
            QObject::connect(s, &QSslSocket::encrypted, this, [this, pipe] {
                if (pipe->near->isEncrypted() && pipe->far->isEncrypted())
                    ++interposed_;
            });
        }
    }

    void pass(Pipe& pipe, bool fromNear) {
        QSslSocket* from = fromNear ? pipe.near : pipe.far;
        QSslSocket* to = fromNear ? pipe.far : pipe.near;
        if (!from || !to || to->state() != QAbstractSocket::ConnectedState)
            return;
        if (pipe.ownKey && pipe.hellosSeen < 2) {
            // A hello is one line: the dialler's first, then the listener's answer.
            const QByteArray line = from->readLine();
            if (line.isEmpty())
                return;
            seen_ += line;
            to->write(line);
            if (line.endsWith('\n') && ++pipe.hellosSeen == 2) {
                pipe.near->startServerEncryption();
                pipe.far->startClientEncryption();
            }
            return;
        }
        const QByteArray bytes = from->readAll();
        seen_ += bytes;
        to->write(bytes);
    }

    static void cut(Pipe& pipe) {
        for (QSslSocket* s : {pipe.near.data(), pipe.far.data()})
            if (s) {
                s->disconnectFromHost();
                s->deleteLater();
            }
        pipe.near = nullptr;
        pipe.far = nullptr;
    }

    QHostAddress address_;
    QHostAddress to_;
    Identity identity_;
    int channelPort_;
    Mode mode_ = Mode::Pass;
    QList<Server*> servers_;
    QByteArray seen_;
    int interposed_ = 0;
    QList<std::pair<int, std::shared_ptr<Pipe>>> pipes_;
};
