// The links between the two copies: ports, roles, the chat link's states and the derived links.
#pragma once

#include "core/dialogs.h"
#include "core/guard.h"
#include "net/clientsocket.h"
#include "net/hostresolver.h"
#include "net/serversocket.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <array>
#include <deque>
#include <functional>

class FoundCopies;
namespace net {
class LinkSecurity;
}
class QAbstractButton;
class QCheckBox;
class QLabel;
class QPlainTextEdit;

// The controls of the main window that the link lifecycle switches.
struct ChatLinksView {
    QCheckBox* FileListenItem = nullptr;
    QAbstractButton* Startbtn = nullptr;
    QAbstractButton* ST = nullptr;
    QAbstractButton* prt = nullptr;
    QLabel* status = nullptr; // status panel 2
    QPlainTextEdit* Memo2 = nullptr;
};

// What the lifecycle does to the games and the file window; app fills these in.
struct ChatLinksHooks {
    std::function<void()> sticksReset;
    std::function<void()> stopTennis;
    std::function<void(bool on)> setT1;
    std::function<void(const QString& host)> setFileHost;
    // The chat has ended and the capability channel with it; its listener raises no event.
    std::function<void()> endChannel;
    // A chat has come up, this copy dialling or accepting it.
    std::function<void()> chatStarted;
    // The channel's dial was refused or left unanswered: the peer is a classic one.
    std::function<void()> channelGivenUp;
};

class ChatLinks : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultBasePort = 1030;
    // The links that follow the chat link, above its port.
    static constexpr int TennisOffset = 1;
    static constexpr int ControlOffset = 100;
    static constexpr int ChannelOffset = 101;
    // How long the capability channel's dial may take before the peer counts as classic.
    static constexpr int ChannelDialMs = 3000;
    // The peer's kind in the status bar's hint while no hello has said otherwise.
    static QString classicPeer();

    ChatLinks(Guard& guard, const QHostAddress& bindAddress, QObject* parent = nullptr);

    // The window's controls; to be set once, before the first command.
    void setView(ChatLinksView view);

    ChatLinksHooks hooks;

    net::ServerSocket ServerSocket;
    net::ClientSocket ClientSocket;
    net::ServerSocket TSSock;
    net::ClientSocket TCSock;
    net::ServerSocket RSSock;
    net::ClientSocket RCSock;
    // The capability channel between two copies of this program: the copy that accepted the
    // chat listens, the other dials once the chat is up. A classic peer refuses the dial or
    // lets it go unanswered, and nothing is said of it.
    net::ServerSocket ChannelServer;
    net::ClientSocket ChannelClient;

    // True when this copy accepted the chat connection; kept after the link ends.
    bool ServerRole = false;
    // The last name or address confirmed in the connect dialog.
    QString PeerName;
    // The copies found on the network, which the connect dialog offers; null for none.
    const FoundCopies* foundCopies = nullptr;

    int BasePort() const { return ServerSocket.port(); }

    // Who looks up the names that the diallers are given; null leaves it to the socket layer.
    void setResolver(net::HostResolver* resolver);

    // User commands.
    void FileListenItemClick();
    void FileConnectItemClick();
    void Disconnect1Click();
    void prtClick();

    // The sender rule: by ServerRole for chat text, sticks moves and pranks. Through a
    // listener that holds no connection for it, or a dialler that is not connected, the send
    // throws "Нет соединения с собеседником.".
    void sendChat(const QString& text);
    void sendControl(const QString& text);
    // The file window's progress reports and its "aborted": by the role of the chat that is
    // up now (or was last), as sendControl; with no connection for it, nothing is sent and
    // nothing is said. A control connection left from an earlier accepted chat never takes
    // them while this copy has dialled.
    void sendFileReport(const QString& text);
    // A tennis move: through the tennis listener's connection from the chat peer when this
    // copy hosts the game, else through the tennis dialler; nothing when there is none.
    void sendTennis(bool tennisHost, const QString& text);

    // Towards a peer that paired before, nothing the user sends may leave plain while its
    // links can still go under TLS. holdSends(): from now on chat lines, file reports and
    // file sends wait, in the order they were made, until the link each goes by is encrypted
    // (the ones behind it wait too), or until releaseSends() (the user agreed to go on plain:
    // all go as they are). A control command or a tennis move through a link still plain
    // throws "not yet encrypted" instead, so the game that made it stays as it was. The
    // chat's end drops what still waits and names the lines that did not go in an error.
    // Sends are never held or refused otherwise.
    void holdSends();
    void releaseSends();
    bool isHoldingSends() const { return holding_; }
    // A file send's start: `answer(true)` now, or once the chat link is encrypted or the
    // sends are released; `answer(false)` when the chat ends first.
    void whenSendsMayGo(std::function<void(bool go)> answer);

    // Null: every link plain, as with a classic peer. Otherwise the channel's sockets can go
    // under TLS where they stand, and the listeners take TLS from a peer the security names.
    void setSecurity(const net::LinkSecurity* security);
    // The channel is encrypted and the peer trusted: the dialling side dials the chat, tennis
    // and control links again under TLS, each new connection taking the old one's place; the
    // listening side only takes them.
    void secureLinks();
    // Ends the chat that stands, either side, with the events of a chat that ended.
    void endChat();

    enum class Encryption { Unknown, Plain, Encrypted };
    // Told in the status ("Соединено с X (шифровано)"), the hint and the tray; the chat's end
    // makes it Unknown again. Encrypted follows the chat link itself going under TLS.
    void setEncryption(Encryption e);
    Encryption encryption() const { return encryption_; }
    // " (шифровано)", " (без шифрования)" or nothing.
    QString encryptionSuffix() const;

    // The peer of the chat connection this copy holds now; null when there is none.
    QHostAddress chatPeerAddress() const;
    // The peer of the current chat connection or, once it has ended, of the last one.
    QHostAddress lastPeerAddress() const { return lastPeer_; }

    // What the status bar's hint calls the peer of the chat that is up ("Tolchat 0.1", or
    // classicPeer() until a hello says more); the chat's end clears it.
    void setPeerKind(const QString& kind);
    QString peerKind() const { return peerKind_; }

signals:
    // After every change of the status text, which follows every state of the chat link.
    void statusChanged();

private:
    void ServerSocketClientConnect(net::Connection* c);
    void ServerSocketAccept(net::Connection* c);
    void ServerSocketClientDisconnect(net::Connection* c);
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    void ClientSocketError(int& code);
    void RCSockConnect();
    void RCSockDisconnect();
    void RSSockClientConnect(net::Connection* c);
    void RSSockClientDisconnect(net::Connection* c);

    // `error`: the text tells of a failed command; a later successful one takes it away.
    void setStatus(const QString& s, bool error = false);
    // The ports in use, in the status bar's hint.
    void showPort();
    void setT1(bool on);
    enum class Side { Listener, Dialler };
    // Whichever side ended the chat: the sticks reset, the game buttons and the tennis link.
    void chatEnded(Side side);
    static void listenOn(net::ServerSocket& s, int port);
    static void redial(net::ClientSocket& s, const QString& host, int port);
    void openChannel(Side side);
    void closeChannel();
    // The connection each send goes by now; null when there is none.
    net::Connection* chatConnection() const;
    net::Connection* controlConnection() const;
    net::Connection* tennisConnection(bool tennisHost) const;
    // While holding: `send` waits behind the others unless `link` is encrypted already.
    // `line`: the chat line it sends, named if it is dropped.
    void sendOrHold(std::function<net::Connection*()> link, std::function<void()> send,
                    const QString& line = {});
    // While holding, throws when `link` stands but is still plain.
    void refuseWhilePlain(const net::Connection* link) const;
    void sendHeld();
    void dropHeld();

    // The links that follow the chat link: their listener, their dialler, their port.
    struct FollowingLink {
        net::ServerSocket* server;
        net::ClientSocket* client;
        int offset;
    };
    std::array<FollowingLink, 3> following_;

    Guard& guard_;
    ChatLinksView view_;
    QHostAddress lastPeer_;
    bool statusIsError_ = false;
    QString peerKind_;
    QTimer channelDial_;
    const net::LinkSecurity* security_ = nullptr;
    Encryption encryption_ = Encryption::Unknown;
    // The status text of the chat that stands, before the encryption's word.
    QString connectedText_;
    struct Held {
        std::function<net::Connection*()> link; // must be encrypted for the send to go
        std::function<void()> send;
        std::function<void()> dropped;
        QString line;
    };
    bool holding_ = false;
    std::deque<Held> held_;
};
