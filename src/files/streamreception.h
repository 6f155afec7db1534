// One connection accepted by the stream server: reads the header, spools the data into a
// file of its own, and replies once every byte is stored.
#pragma once

#include "files/filelinkio.h"
#include "files/streamcheck.h"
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
    // How long a connection may take; each ends it, and a partial file is removed.
    struct Deadlines {
        // Nothing arrives for this long.
        int idleMs = 120000;
        // The header is not whole this long after the connect.
        int headerMs = 30000;
        // The data moves less than `minBytes` in one window of this length.
        int stallWindowMs = 120000;
        qint64 minBytes = 1024;
        // The sender is still connected this long after the reply.
        int afterReplyMs = 5000;
        // With a check: the sender's digest is not there this long after the last byte.
        int digestMs = 10000;
    };

    // Creates the file a stream is spooled into; false when it cannot.
    using OpenFile = std::function<bool(QFile& file)>;
    // Opens `file` for reading and writing, created here and readable by the owner only.
    static bool openNewFile(QFile& file);

    // Takes `socket` (connected). The file is created in `folder` only once the header is
    // whole and sound and `mayStore` agrees to the declared size; when it does not, the
    // connection is reset with nothing stored. `canHandOver` is asked once every byte is
    // stored: only a stream that someone will take is confirmed; any other is dropped.
    StreamReception(QTcpSocket* socket, const QString& folder, const Deadlines& deadlines,
                    std::function<bool(qint64 size)> mayStore, std::function<bool()> canHandOver,
                    OpenFile openFile = openNewFile, QObject* parent = nullptr);
    // How the data of a stream goes, as the server says once the header is read.
    struct Start {
        enum class Kind {
            Classic, // answered as the classic wire has it
            Checked, // answered only once verdict() agrees
            Resumed, // checked, and `file` holds the data up to `offset` already
            Wait,    // the server calls begin() later, within the header's deadline
            Refuse,  // reset with nothing stored
        };
        Kind kind = Kind::Classic;
        std::unique_ptr<StreamCheck> check; // Checked, Resumed: fed with what `file` holds
        std::unique_ptr<QFile> file;        // Resumed: open, at its end
        qint64 offset = 0;
        // A checked stream that breaks off keeps its file for cut() instead of removing it.
        bool keepOnCut = false;
    };
    // Asked once the header is read with the header's name bytes and size. Unset: classic.
    using Plan = std::function<Start(const QByteArray& name, qint64 size)>;
    void setPlan(Plan plan) { plan_ = std::move(plan); }
    // How the data goes from the socket into the file: with splice(2) through a pipe where
    // both have descriptors (the default), else through a buffer. Set before the data comes.
    void setLinkCalls(FileLinkCalls calls) { calls_ = std::move(calls); }
    // After its reply the connection takes another stream: bytes that come then start the
    // next header, read as the first was, under the same deadlines and checks, and answered
    // with complete() again. Otherwise they are read and thrown away, as the classic wire has
    // it.
    void setTakesMany(bool many) { many_ = many; }
    // What a plan that said Wait has decided.
    void begin(Start start);
    bool isWaiting() const { return state_ == State::Waiting; }
    // What a cut keeps goes after all: the user stopped the send.
    void forgetOnCut() { keepOnCut_ = false; }

    // A file that was not taken is removed.
    ~StreamReception() override;

    // After complete(): the name sent ahead of the stream, and the file holding all of it,
    // open for reading and writing. The caller owns the file from then on.
    QString name() const { return name_; }
    // The name's bytes as the header has them.
    QByteArray rawName() const { return rawName_; }
    qint64 size() const { return size_; }
    // Every byte is stored and the sender's digest is awaited.
    bool isChecking() const { return state_ == State::Checking; }
    QByteArray digest() const { return check_ ? check_->result() : QByteArray(); }
    // The sender's digest for this stream: when it agrees, the stream is answered and
    // complete() follows; otherwise the sender hears of the damage and corrupted() follows,
    // the file gone.
    void verdict(const QByteArray& senderDigest);
    std::unique_ptr<QFile> takeFile();

    // Bytes read from the connection so far.
    qint64 bytesRead() const { return bytesRead_; }
    // Where the data started: what a resumed stream held already.
    qint64 offset() const { return offset_; }
    // Data bytes declared but not yet stored: disk this connection has claimed.
    qint64 bytesToCome() const { return state_ == State::Data ? remaining_ : 0; }
    // The reply is written; the connection only waits for the sender to close it.
    bool isAnswered() const { return state_ == State::Replied; }
    // Ends the connection now (it emits ended()).
    void close();

signals:
    // Every data byte is in the file and the reply has been written.
    void complete();
    // With a check: every data byte is in the file; the sender's digest is awaited.
    void stored();
    // With a check: the digests disagreed; the file is gone.
    void corrupted();
    // A stream kept on a cut broke off: takeFile() has what arrived of it, ended() follows.
    void cut();
    // The connection is over (the sender closed it, it broke, it was refused or fell idle);
    // nothing more comes from this object.
    void ended();

private:
    enum class State { Header, Waiting, Data, Checking, Replied, Refused, Ended };

    void onReadyRead();
    // The connection goes on with the next stream's header.
    void nextStream();
    // onReadyRead() once the event loop turns, however often it is asked for meanwhile.
    void readSoon();
    void readHeader();
    void readData();
    // The kernel's way: what the socket's buffer holds, then splice(2) until the socket has
    // no more, the data is whole or this turn's share is stored. False when the buffer's way
    // takes over.
    bool spliceData();
    bool pipeToFile(qint64 size);
    // `goesOn`: the connection is still read, through the socket's buffer.
    void endKernelPart(bool goesOn = false);
    void startData();
    void completeData();
    void answer();
    void discard();
    void onClosed();
    void onIdle();
    void onHeaderDeadline();
    void onStallCheck();
    void dropFile();
    // The stream stops short: its file is kept for cut() or removed.
    void cutShort();
    void end();
    // The stream could not be stored: no reply, and a reset rather than a clean close.
    void fail();

    QTcpSocket* socket_;
    QString folder_;
    std::function<bool(qint64)> mayStore_;
    std::function<bool()> canHandOver_;
    OpenFile openFile_;
    QTimer idle_;
    QTimer headerDeadline_;
    QTimer stallCheck_;
    QTimer afterReply_;
    QTimer digestDeadline_;
    std::unique_ptr<StreamCheck> check_;
    Plan plan_;
    bool keepOnCut_ = false;
    bool many_ = false;
    QByteArray rawName_;
    qint64 size_ = 0;
    qint64 minBytes_ = 0;
    qint64 movedInWindow_ = 0;
    State state_ = State::Header;
    QByteArray headerBytes_;
    QString name_;
    qint64 remaining_ = 0;
    qint64 offset_ = 0;
    qint64 bytesRead_ = 0;
    std::unique_ptr<QFile> file_;
    QByteArray buffer_;
    bool readQueued_ = false; // readSoon() has asked for a turn that has not come yet
    FileLinkCalls calls_ = FileLinkCalls::system();
    // The kernel's part of the data phase: the socket's and the file's descriptors, the pipe
    // between them, where the next byte goes in the file, and a copy of the file's
    // descriptor for the check to read back from.
    bool byKernel_ = false;
    bool fileSplice_ = true; // the file takes splice(2); else the pipe is read into buffer_
    bool spliced_ = false;   // a splice from the socket has worked
    int socketFd_ = -1;
    int fileFd_ = -1;
    qint64 writePos_ = 0;
    std::unique_ptr<filelinkio::Pipe> pipe_;
    std::shared_ptr<const filelinkio::SharedFd> checkFile_;
};
