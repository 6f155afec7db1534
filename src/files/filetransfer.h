// The transfers of the file window: the prepared file and its send, the stream server's
// receipts, the progress shown on both sides and the transfer log. The window hands it its
// widgets and keeps only them.
#pragma once

#include "core/environment.h"
#include "core/guard.h"
#include "core/threadedtimer.h"
#include "files/filetransferview.h"
#include "files/sendbatch.h"
#include "files/streamclient.h"
#include "files/streamserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class Gauge;
class QMimeData;
class QTreeWidgetItem;

class FileTransfer : public QObject {
    Q_OBJECT
public:
    // Loads the transfer log, binds the buttons of `view` to the handlers below, each run under
    // `guard`, and starts the stream server at once; a port it cannot listen on is shown in the
    // general error box, once.
    FileTransfer(const FileTransferView& view, Environment& env, Guard& guard,
                 QObject* parent = nullptr);

    // Saves the transfer log.
    ~FileTransfer() override;

    // What the main window lends this one; app sets it up and clears it before either
    // window goes. Unset members are skipped.
    struct MainWindow {
        Gauge* pr1 = nullptr; // sending: all the files prepared together
        Gauge* pr2 = nullptr; // receiving
        // The progress reports and "aborted" to the chat peer's control connection; with
        // none, dropped without a word.
        std::function<void(const QString&)> sendControl;
        // Shows the given window as the copy brings up what the peer sends: forward while
        // the user works in the copy, otherwise only marked, leaving the keyboard alone.
        std::function<void(QWidget*)> bringUp;
        // Given the name of each received file before the window comes forward.
        std::function<void(const QString&)> fileArrived;
    };
    MainWindow mainWindow;

    // The peer that the file link sends to; set whenever the chat link comes up.
    void setPeerHost(const QString& host);
    QString peerHost() const { return FClient.Host; }

    // Whether an address is the chat peer's: that of this copy's current chat connection or,
    // once it has ended, of its last one. Handed in by the app; until then, and whenever it
    // says no, the file server closes the sender at once.
    std::function<bool(const QHostAddress&)> isChatPeer;

    // Prepare: the open dialog, taking several files, then prepare().
    void SearchClick();
    // Makes `paths` the files to send, as choosing them with "Обзор..." does; files and
    // folders dropped on the window come here too. A folder stands for every file under it.
    // The first file is opened at once; each of the others when its turn comes. Throws Error
    // when the first cannot be opened, or one of them cannot be sent at all.
    void prepare(const QStringList& paths);
    void prepare(const QString& path) { prepare(QStringList{path}); }
    // A path typed or pasted into EAddr: "Отправить!" goes on while it names a readable
    // file, which is prepared when the send starts.
    void EAddrChange(const QString& path);
    // Posts the prepared files one after another, each as a stream of its own, and waits,
    // the event loop turning, until the last has ended. A file that fails is marked and the
    // rest go on; the end tells how many went and which did not.
    void BSendClick();
    // Stops the file being sent; with more to come, asks whether they are dropped too.
    void BStopClick();

    // The queue of the last prepared files, in order.
    enum class SendState { Waiting, Sending, Sent, Failed };
    struct Queued {
        sendbatch::Entry entry;
        SendState state = SendState::Waiting;
    };
    const QList<Queued>& sendQueue() const { return queue_; }
    static QString stateText(SendState state);
    // A stream received whole: it is kept beside the others not saved yet, and offered
    // for saving.
    void FServMSG(const QString& sFrom, QFile& strm);
    // Saves the received file chosen in the list (the newest when none is), through the save
    // dialog; once saved it leaves the list.
    void BSaveClick();
    // Saves every received file into a folder the user chooses, each under the path its
    // name comes to there (peername::placeUnder); a name taken there asks once for the whole
    // batch whether to replace, keep both ("name (2).ext") or skip. Skipped and failed files
    // stay in the list.
    void BSaveAllClick();
    // Once a second while the links are up: the sending display and a report to the peer.
    // The gauges and the report show a send only while its data goes out; otherwise they
    // show nothing under way (0 of 0).
    void T1Timer();
    // The links come up (the reports start) or go down: then the receiving displays go back
    // to rest, and reports still on their way are not shown.
    void setLinksUp(bool up);
    // A text of the control link meant for this window: a progress report or "aborted". A
    // report of 0 of 0 (nothing under way) puts the receiving panel at rest.
    void GetFileRCV(const QString& text);
    void SeeLogClick();

    // A received file not saved yet: the peer's name for it and where it waits in the
    // received-files folder.
    struct Kept {
        quint64 id = 0;
        QString name; // as the peer sent it
        QString file; // in the received-files folder
        qint64 size = 0;
        bool folders = false; // the peer may send folders: "/" in the name divides them
        QString proposal;     // what the save dialog proposes
    };
    const QList<Kept>& keptFiles() const { return kept_; }
    // The newest received file not saved yet; with none, where strm.tmp would be.
    QString receivedFilePath() const;
    // Keeps a stream that `FServ` hands over, under the peer's `name`: a rename within the
    // received-files folder, never a second copy. False when it cannot, or when `maxKept`
    // files wait already.
    bool takeReceivedFile(QFile& strm, const QString& name = {});
    // Deletes every received file that was not saved (the main window closes).
    void deleteReceivedFile();
    // How many received files may wait to be saved; past that a new stream gets no reply.
    qsizetype maxKept = 1000;
    // Whether the peer keeps folders (it has said so on the capability channel): then a file
    // under a folder goes by its path, "/" between the parts; otherwise by its name alone.
    // Asked as each send starts.
    std::function<bool()> peerTakesFolders;
    // Whether the peer sends folders (it has said so on the capability channel); asked as
    // each file is kept.
    std::function<bool()> peerSendsFolders;

    // Sent and saved files, one line each; FileLog.txt in the data folder holds it between
    // runs (with no data folder it lives for this run only).
    QStringList FileLog;
    QString logFilePath() const;
    // A line for the status bar when FileLog.txt was too large to load whole: its first
    // lines are listed, and the new ones go to its end at exit, never over what was left.
    QString logNotice() const { return logNotice_; }

    // The name the save dialog proposes: the received name reduced to a bare file name.
    QString proposedSaveName() const;
    // From "Отправить!" until its handler has returned, the box of a failed send included.
    bool isSending() const { return sending_; }
    // How long the received file's name stays highlighted, in milliseconds.
    int flashMs = 1000;
    // While fewer files than this wait, each one's row is in the received list as soon as it
    // is kept. Past it new rows are added together, at most every `listDelayMs`: a list as long
    // as a batch of small files would otherwise be laid out again for every file.
    qsizetype liveRows = 100;
    int listDelayMs = 50;

    // Progress reports to the peer, once a second while the links are up.
    ThreadedTimer T1;
    // The file link: the client dials the peer, the server listens for the whole life of
    // the window.
    StreamClient FClient;
    StreamServer FServ;
    // The prepared file, open for reading, until its send has ended.
    std::unique_ptr<QFile> SendStream;

    // Drops on the window: whether one would be taken now, and taking it.
    bool takesDrop(const QMimeData* data) const;
    void drop(const QMimeData* data);

private:
    // The window's creation and end: the transfer log loaded and saved.
    void FormCreate();
    void FormDestroy();
    void showInterrupted();
    // A checked stream arrived damaged: said alike on both sides.
    void showCorrupted();
    void FServCorrupted(const QString& sFrom);
    void showNothingSent();
    void showNothingReceived();
    qsizetype keptIndex(quint64 id) const;
    qsizetype chosenKept() const;
    void forget(quint64 id);
    void updateSaveButtons();
    // The rows of files kept but not yet in the received list go in, in one insertion.
    void showPendingRows();
    // Saves one kept file into `folder`; `ask` holds the batch's answer for a taken name.
    enum class Taken { Ask = -1, Replace, KeepBoth, Skip };
    bool saveInto(const QString& folder, const Kept& k, Taken& ask, bool* cancelled);
    static QStringList droppedFiles(const QMimeData* data);
    void setSendState(qsizetype index, SendState state);
    // Posts one file of the queue; false when it did not arrive whole.
    bool sendOne(qsizetype index, std::unique_ptr<QFile> stream, bool* corrupted);
    // Whether the rest of the batch goes on after the user stopped one file.
    bool goOnAfterStop(qsizetype index);
    // Before a folder goes flat to a peer that keeps none: one warning, naming the names
    // that come twice. False when the user cancels.
    bool warnFlat();
    void showBatchEnd(qsizetype sent, qsizetype dropped, const QStringList& failed);
    void showBatchProgress();
    // Whether the batch's progress was shown less than `listDelayMs` ago.
    bool batchShownLately() const;
    void setSendingButtons(bool sending);
    qint64 batchBytesSent() const;
    static bool canSend(const QString& path);

    FileTransferView view_;
    Environment& env_;
    Guard& guard_;
    // The receiving panel's captions at rest, as the form has them.
    QStringList idleCaptions_;
    // "Продолжение с 61%" while the stream being received went on from where it was cut.
    QString resumeNote_;
    // Cleared while the links are down: no report is being followed then.
    bool linksUp_ = true;
    bool sending_ = false;
    QList<Queued> queue_;
    QString preparedText_; // EAddr's text for the files prepared
    qsizetype current_ = -1;
    bool stopped_ = false;
    bool withFolders_ = false; // the batch under way goes with paths
    qint64 batchBytes_ = 0;    // of every file in the queue
    qint64 doneBytes_ = 0;     // of the files whose send has ended
    qint64 movedDone_ = 0;     // data those sends moved (what a resumed send skipped left out)
    QElapsedTimer batchClock_;
    bool saving_ = false;
    bool flashing_ = false;
    QList<Kept> kept_;
    quint64 nextKept_ = 1;
    QList<QTreeWidgetItem*> pendingRows_;
    QTimer rowTimer_;
    QElapsedTimer lastArrival_; // when the handling of the last received file ended
    // The sending display is told of a batch's progress at most every `listDelayMs`.
    QElapsedTimer batchShown_;
    // Lines of a FileLog.txt too large to load whole that FileLog starts with; -1 for a
    // log loaded whole, or cleared since.
    qsizetype logPartial_ = -1;
    QString logNotice_;
};
