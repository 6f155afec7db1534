// One connection accepted by the stream server: reads the header, spools the data into a
// file of its own, and replies once every byte is stored.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QTcpSocket;

class StreamReception : public QObject {
    Q_OBJECT
public:
    // Takes `socket` (connected). The file is created in `folder` only once the header is
    // whole and sound. `idleTimeoutMs`: a connection on which nothing arrives that long is
    // closed, and a partial file removed. `canHandOver` is asked once every byte is stored:
    // only a stream that someone will take is confirmed; any other is dropped.
    StreamReception(QTcpSocket* socket, const QString& folder, int idleTimeoutMs,
                    std::function<bool()> canHandOver, QObject* parent = nullptr);
    // A file that was not taken is removed.
    ~StreamReception() override;

    // After complete(): the name sent ahead of the stream, and the file holding all of it,
    // open for reading and writing. The caller owns the file from then on.
    QString name() const { return name_; }
    std::unique_ptr<QFile> takeFile();

    // Bytes read from the connection so far.
    qint64 bytesRead() const { return bytesRead_; }

signals:
    // Every data byte is in the file and the reply has been written.
    void complete();
    // The connection is over (the sender closed it, it broke, it was refused or fell idle);
    // nothing more comes from this object.
    void ended();

private:
    enum class State { Header, Data, Replied, Refused, Ended };

    void onReadyRead();
    void readHeader();
    void readData();
    void startData();
    void completeData();
    void discard();
    void onClosed();
    void onIdle();
    void dropFile();
    void end();
    // The stream could not be stored: no reply, and a reset rather than a clean close.
    void fail();

    QTcpSocket* socket_;
    QString folder_;
    std::function<bool()> canHandOver_;
    QTimer idle_;
    State state_ = State::Header;
    QByteArray headerBytes_;
    QString name_;
    qint64 remaining_ = 0;
    qint64 bytesRead_ = 0;
    std::unique_ptr<QFile> file_;
    QByteArray buffer_;
};
