#include "app/singlecopy.h"

#include <QDir>
#include <QLocalSocket>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The request and its answer, each one line.
constexpr char Request[] = "raise\n";
constexpr char Answer[] = "ok\n";
constexpr int MaxRequest = 64;
constexpr int ConnectTimeoutMs = 1000;

} // namespace

QString SingleCopy::socketPath(const QString& folder, const QString& user,
                               const QHostAddress& address) {
    const QString at = address.isNull() ? u"any"_s : address.toString();
    return QDir(folder).filePath(u"tolchat-%1-%2"_s.arg(user, at));
}

QString SingleCopy::userName() {
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::geteuid());
}

SingleCopy::SingleCopy(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (server_.hasPendingConnections())
            takeRequest();
    });
}

bool SingleCopy::askRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(ConnectTimeoutMs)) {
        // The file is there but nobody listens: its copy ended without removing it.
        stale_ = socket.error() == QLocalSocket::ConnectionRefusedError;
        return false;
    }
    socket.write(Request);
    if (!socket.waitForBytesWritten(AnswerTimeoutMs))
        return false;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < MaxRequest &&
           socket.waitForReadyRead(AnswerTimeoutMs))
        answer += socket.readAll();
    return answer == Answer;
}

bool SingleCopy::claim() {
    // Never over a copy that listens: only a file nobody answers on is removed.
    if (stale_)
        QLocalServer::removeServer(path_);
    // Only the user reaches the runtime folder; the socket is the user's alone as well.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(path_);
}

void SingleCopy::takeRequest() {
    QLocalSocket* socket = server_.nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > MaxRequest)
                socket->abort();
            return;
        }
        const bool asked = socket->readLine(MaxRequest) == Request;
        if (asked && onRequest)
            onRequest();
        if (asked)
            socket->write(Answer);
        socket->disconnectFromServer();
    });
}
