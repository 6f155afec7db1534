#include "files/filetransfer.h"

#include "control/progressreport.h"
#include "core/gauge.h"
#include "core/pause.h"
#include "core/speedbutton.h"
#include "core/text.h"
#include "files/peername.h"
#include "files/resumeoffer.h"
#include "files/savecopy.h"
#include "files/streamheader.h"
#include "files/transferlog.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QUrl>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A label is as wide as its caption, however long the caption grows.
void setCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    label->resize(label->sizeHint().width(), label->height());
}

// The maximum first: a gauge keeps its progress within the maximum of the moment.
void setGauge(Gauge* gauge, qint64 max, qint64 progress) {
    if (!gauge)
        return;
    gauge->setMaxValue(max);
    gauge->setProgress(progress);
}

QString withoutFolder(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

int count(const QString& line) {
    const std::optional<int> n = progressreport::parseCount(line);
    if (!n)
        throw Error(u"«%1» не является целым числом"_s.arg(line));
    return *n;
}

} // namespace

FileTransfer::FileTransfer(const FileTransferView& view, Environment& env, Guard& guard,
                           QObject* parent)
    : QObject(parent), T1(guard, 1000, this), FClient(guard, this), FServ(guard, this), view_(view),
      env_(env), guard_(guard) {
    idleCaptions_ = {view_.LName->text(), view_.LSize2->text(), view_.LStatus2->text()};

    // The name takes what the size and the state leave.
    view_.Queue->header()->resizeSection(0, 160);
    view_.Queue->header()->resizeSection(1, 80);
    view_.Received->header()->resizeSection(0, 260);

    connect(view_.Search, &QToolButton::clicked, this, guard_.wrap([this] { SearchClick(); }));
    connect(view_.BSend, &QPushButton::clicked, this, guard_.wrap([this] { BSendClick(); }));
    connect(view_.BStop, &QPushButton::clicked, this, guard_.wrap([this] { BStopClick(); }));
    connect(view_.BSave, &QPushButton::clicked, this, guard_.wrap([this] { BSaveClick(); }));
    connect(view_.BSaveAll, &QPushButton::clicked, this, guard_.wrap([this] { BSaveAllClick(); }));
    connect(view_.SeeLog, &QPushButton::clicked, this, guard_.wrap([this] { SeeLogClick(); }));
    connect(view_.EAddr, &QLineEdit::textEdited, this,
            guard_.wrap([this](const QString& path) { EAddrChange(path); }));
    T1.onTimer = [this] { T1Timer(); };

    FClient.bindAddress = env_.bindAddress;
    FServ.receivedDir = env_.receivedDir;
    FServ.acceptFrom = [this](const QHostAddress& from) { return isChatPeer && isChatPeer(from); };
    FServ.OnMSG = [this](StreamServer&, const QString& sFrom, QFile& strm) {
        FServMSG(sFrom, strm);
    };
    FServ.mayKeep = [this](qsizetype waiting) { return kept_.size() + waiting < maxKept; };
    FServ.onCorrupted = [this](const QString& sFrom) { FServCorrupted(sFrom); };
    // What arrived of a cut send waits in the spool; a send that goes on says so on both sides.
    FServ.openSpool(env_.spoolDir);
    FServ.onResumed = [this](const QString&, qint64 offset, qint64 size) {
        resumeNote_ = resumeoffer::continuedText(offset, size);
        setCaption(view_.LStatus2, resumeNote_);
    };
    rowTimer_.setSingleShot(true);
    connect(&rowTimer_, &QTimer::timeout, this, [this] { showPendingRows(); });
    connect(&FClient, &StreamClient::resumed, this, [this] {
        setCaption(view_.LStatus,
                   resumeoffer::continuedText(FClient.StartOffset(), FClient.TotalSize()));
    });
    guard_([this] { FormCreate(); });
    try {
        FServ.listen(env_.bindAddress);
    } catch (const PortBusyError& e) {
        // "Сменить порт" does not move the file port.
        guard_.report(busyPortText(e, false));
    } catch (const Error& e) {
        guard_.report(e.message());
    }
}

FileTransfer::~FileTransfer() {
    qDeleteAll(std::exchange(pendingRows_, {}));
    guard_([this] { FormDestroy(); });
}

void FileTransfer::FormCreate() {
    FileLog.clear();
    const QString path = logFilePath();
    if (path.isEmpty())
        return;
    const text::LinesRead read = transferlog::load(path);
    FileLog = read.lines;
    if (!read.whole) {
        logPartial_ = FileLog.size();
        logNotice_ =
            u"FileLog.txt слишком велик, новое допишется в конец; прочитано строк: %1"_s.arg(
                FileLog.size());
    }
}

void FileTransfer::FormDestroy() {
    const QString path = logFilePath();
    if (!path.isEmpty() && logPartial_ < 0)
        transferlog::save(path, FileLog);
    else if (!path.isEmpty() && FileLog.size() > logPartial_)
        text::appendLines(path, FileLog.mid(logPartial_));
    FileLog.clear();
}

QString FileTransfer::logFilePath() const {
    return env_.dataDir.isEmpty() ? QString() : env_.inDataDir(u"FileLog.txt"_s);
}

void FileTransfer::setPeerHost(const QString& host) {
    if (host != FClient.Host)
        FClient.closeKept();
    FClient.Host = host;
}

void FileTransfer::SearchClick() {
    // A stopped send may still be winding down; its stream is not free yet.
    if (sending_)
        return;
    const QStringList paths = env_.dialogs->openFileNames();
    if (paths.isEmpty())
        return;
    prepare(paths);
}

void FileTransfer::prepare(const QStringList& paths) {
    if (sending_ || paths.isEmpty())
        return;
    preparedText_ = paths.join(u"; "_s);
    view_.EAddr->setText(preparedText_);
    FClient.FromName = withoutFolder(paths.first());
    // A pipe or a device would block the open, or never end; only plain files go.
    for (const QString& path : paths) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
            !S_ISDIR(st.st_mode))
            throw Error(u"\"%1\" — не обычный файл, его нельзя отправить"_s.arg(path));
    }
    const QList<sendbatch::Entry> entries = sendbatch::expand(paths);
    if (entries.isEmpty())
        throw Error(u"В \"%1\" нет файлов для отправки"_s.arg(preparedText_));
    for (const sendbatch::Entry& e : entries)
        streamheader::checkFits(text::encode(sendbatch::flatName(e.relative)).size(), e.size);
    auto file = std::make_unique<QFile>(entries.first().path);
    if (!file->open(QIODevice::ReadOnly))
        throw Error(
            u"Не удаётся открыть файл \"%1\": %2"_s.arg(file->fileName(), file->errorString()));
    FClient.FromName = sendbatch::flatName(entries.first().relative);
    SendStream = std::move(file);
    queue_.clear();
    batchBytes_ = 0;
    view_.Queue->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(entries.size());
    for (const sendbatch::Entry& e : entries) {
        queue_.append({e, SendState::Waiting});
        batchBytes_ += e.size;
        rows.append(new QTreeWidgetItem(
            QStringList{e.relative, QString::number(progressreport::kilobytes(e.size)) + u" KB"_s,
                        stateText(SendState::Waiting)}));
    }
    view_.Queue->addTopLevelItems(rows);
    const qint64 first = progressreport::kilobytes(SendStream->size());
    const qint64 all = progressreport::kilobytes(batchBytes_);
    setCaption(view_.LSize, queue_.size() == 1
                                ? u"Размер файла: "_s + QString::number(first) + u" KB."_s
                                : u"Файлов: %1, размер: %2 KB."_s.arg(queue_.size()).arg(all));
    view_.LTotal->setText(QString());
    view_.LSpeed->setText(QString());
    setGauge(view_.PR1, first, 0);
    setGauge(view_.PRTotal, all, 0);
    setGauge(mainWindow.pr1, all, 0);
    view_.Search->setEnabled(false);
    view_.BSend->setEnabled(true);
}

QString FileTransfer::stateText(SendState state) {
    switch (state) {
    case SendState::Waiting:
        return u"ожидает"_s;
    case SendState::Sending:
        return u"отправляется"_s;
    case SendState::Sent:
        return u"отправлен"_s;
    case SendState::Failed:
        break;
    }
    return u"не отправлен"_s;
}

void FileTransfer::setSendState(qsizetype index, SendState state) {
    queue_[index].state = state;
    if (QTreeWidgetItem* row = view_.Queue->topLevelItem(int(index))) {
        row->setText(2, stateText(state));
        // A long batch of small files scrolls as the display is told of it, not for each.
        if (state == SendState::Sending && !batchShownLately())
            view_.Queue->scrollToItem(row);
    }
}

bool FileTransfer::canSend(const QString& path) {
    const QFileInfo file(path);
    return !path.isEmpty() && file.isFile() && file.isReadable();
}

void FileTransfer::EAddrChange(const QString& path) {
    if (sending_)
        return;
    // The files prepared by "Обзор..." give way to the one the user names instead.
    if (SendStream && path != preparedText_) {
        SendStream.reset();
        queue_.clear();
        view_.Queue->clear();
        view_.Search->setEnabled(true);
    }
    if (!SendStream)
        view_.BSend->setEnabled(canSend(path));
}

void FileTransfer::setSendingButtons(bool sending) {
    view_.BSend->setEnabled(false);
    view_.Search->setEnabled(!sending);
    view_.BStop->setEnabled(sending);
}

void FileTransfer::BSendClick() {
    if (sending_)
        return;
    // A name typed or pasted into the field is prepared now, as if it had been chosen.
    if (!SendStream && canSend(view_.EAddr->text()))
        prepare(view_.EAddr->text());
    if (!SendStream || queue_.isEmpty())
        return;
    // Until this handler returns, no second send starts and no second file is opened; the
    // streams freed on the way are the ones posted here.
    sending_ = true;
    const auto done = qScopeGuard([this] {
        sending_ = false;
        current_ = -1;
        // The batch is over: no next file comes on the connection kept for it.
        FClient.closeKept();
    });
    withFolders_ = peerTakesFolders && peerTakesFolders();
    if (!withFolders_ && !warnFlat())
        return;
    std::unique_ptr<QFile> first = std::move(SendStream);
    setSendingButtons(true);
    stopped_ = false;
    doneBytes_ = 0;
    movedDone_ = 0;
    batchClock_.start();
    batchShown_.invalidate();
    qsizetype sent = 0;
    qsizetype dropped = 0;
    QStringList failed;
    bool interrupted = false;
    bool corrupted = false;
    for (qsizetype i = 0; i < queue_.size(); ++i) {
        if (queue_.at(i).state != SendState::Waiting)
            continue;
        current_ = i;
        const sendbatch::Entry entry = queue_.at(i).entry;
        std::unique_ptr<QFile> stream = i == 0 ? std::move(first) : nullptr;
        bool ok = false;
        bool damaged = false;
        if (!stream) {
            stream = std::make_unique<QFile>(entry.path);
            if (!stream->open(QIODevice::ReadOnly))
                stream.reset();
        }
        if (stream) {
            setSendState(i, SendState::Sending);
            ok = sendOne(i, std::move(stream), &damaged);
        }
        setSendState(i, ok ? SendState::Sent : SendState::Failed);
        doneBytes_ += entry.size;
        if (ok) {
            ++sent;
        } else {
            failed.append(entry.relative);
            corrupted = corrupted || damaged;
            interrupted = interrupted || !damaged;
        }
        if (!batchShownLately())
            showBatchProgress();
        if (std::exchange(stopped_, false) && !goOnAfterStop(i)) {
            for (qsizetype j = i + 1; j < queue_.size(); ++j) {
                if (queue_.at(j).state == SendState::Waiting) {
                    setSendState(j, SendState::Failed);
                    ++dropped;
                }
            }
            break;
        }
    }
    if (queue_.size() == 1) {
        // One file alone is told as it always was.
        if (corrupted) {
            // The receiver says so itself; the file may be sent again.
            showCorrupted();
        } else if (interrupted) {
            if (mainWindow.sendControl)
                mainWindow.sendControl(progressreport::notice());
            showInterrupted();
        }
    } else {
        if (interrupted && mainWindow.sendControl)
            mainWindow.sendControl(progressreport::notice());
        showBatchEnd(sent, dropped, failed);
    }
    setSendingButtons(false);
    // Ended, whichever way: with the links down no tick would say so.
    showNothingSent();
}

bool FileTransfer::sendOne(qsizetype index, std::unique_ptr<QFile> stream, bool* corrupted) {
    const sendbatch::Entry& entry = queue_.at(index).entry;
    FClient.FromName = withFolders_ ? entry.relative : sendbatch::flatName(entry.relative);
    setGauge(view_.PR1, progressreport::kilobytes(entry.size), 0);
    bool delivered = false;
    try {
        FClient.PostStream(*stream);
        delivered = true;
    } catch (const StreamCorrupted&) {
        *corrupted = true;
    } catch (const std::exception&) {
        // Every other failure is told alike, at the end.
    }
    // What a send moved counts for the rate; one that failed before its data phase leaves
    // the counters of the last, so only a file that arrived is counted, less what a resumed
    // send skipped.
    if (delivered)
        movedDone_ += qMax<qint64>(0, entry.size - FClient.StartOffset());
    // Only a file the peer confirmed whole is logged as sent.
    if (delivered)
        FileLog.append(transferlog::sentLine(QDateTime::currentDateTime(), stream->fileName()));
    return delivered;
}

bool FileTransfer::warnFlat() {
    QList<sendbatch::Entry> entries;
    bool folder = false;
    for (const Queued& q : std::as_const(queue_)) {
        entries.append(q.entry);
        folder = folder || q.entry.relative.contains(u'/');
    }
    if (!folder)
        return true;
    QString text = u"Собеседник не принимает папки: файлы придут без папок, одни имена."_s;
    const QStringList clashes = sendbatch::clashingNames(entries);
    constexpr qsizetype Named = 10;
    if (!clashes.isEmpty()) {
        text += u"\rЭти имена придут несколько раз: "_s + clashes.mid(0, Named).join(u", "_s);
        if (clashes.size() > Named)
            text += u" и ещё %1"_s.arg(clashes.size() - Named);
    }
    return env_.dialogs->messageBox(text, u"Tolvex's Chat"_s, Dialogs::Icon::None,
                                    Dialogs::Buttons::OkCancel) != Dialogs::Answer::Cancel;
}

bool FileTransfer::goOnAfterStop(qsizetype index) {
    qsizetype left = 0;
    for (qsizetype j = index + 1; j < queue_.size(); ++j)
        left += queue_.at(j).state == SendState::Waiting ? 1 : 0;
    if (left == 0)
        return false;
    const Dialogs::Answer answer = env_.dialogs->messageBox(
        u"Отправка файла остановлена. Не отправлять и остальные файлы (%1)?"_s.arg(left),
        u"Tolvex's Chat"_s, Dialogs::Icon::None, Dialogs::Buttons::YesNo);
    if (answer == Dialogs::Answer::Yes)
        return false;
    setSendingButtons(true);
    return true;
}

void FileTransfer::showBatchEnd(qsizetype sent, qsizetype dropped, const QStringList& failed) {
    const QString summary = u"Отправлено файлов: %1 из %2."_s.arg(sent).arg(queue_.size());
    view_.LTotal->setText(summary);
    view_.LSpeed->setText(QString());
    if (failed.isEmpty())
        return;
    // A long list is cut: the queue shows every file's state.
    constexpr qsizetype Named = 10;
    QStringList named = failed.mid(0, Named);
    QString text = summary + u"\rНе отправлены: "_s + named.join(u", "_s);
    if (failed.size() > Named)
        text += u" и ещё %1"_s.arg(failed.size() - Named);
    if (dropped > 0)
        text += u"\rОтменены: %1"_s.arg(dropped);
    env_.dialogs->messageBox(text, u"Tolvex's Chat"_s, Dialogs::Icon::None, Dialogs::Buttons::Ok);
}

void FileTransfer::BStopClick() {
    if (sending_)
        stopped_ = true;
    FClient.Stop();
    view_.BStop->setEnabled(false);
    view_.BSend->setEnabled(false);
    view_.Search->setEnabled(true);
}

qint64 FileTransfer::batchBytesSent() const {
    return doneBytes_ + (FClient.isSendingData() ? FClient.SentSize() : 0);
}

// The batch as a whole: the total, the rate and the time left.
bool FileTransfer::batchShownLately() const {
    return batchShown_.isValid() && batchShown_.elapsed() < listDelayMs;
}

void FileTransfer::showBatchProgress() {
    if (!sending_ || queue_.isEmpty())
        return;
    batchShown_.start();
    const qint64 sent = batchBytesSent();
    const qint64 s = progressreport::kilobytes(sent);
    const qint64 t = progressreport::kilobytes(batchBytes_);
    setGauge(view_.PRTotal, t, s);
    view_.LTotal->setText(u"Всего: отправлено %1 КВ из %2 КВ, файл %3 из %4"_s.arg(s)
                              .arg(t)
                              .arg(current_ + 1)
                              .arg(queue_.size()));
    const qint64 moved =
        movedDone_ +
        (FClient.isSendingData() ? qMax<qint64>(0, FClient.SentSize() - FClient.StartOffset()) : 0);
    const qint64 ms = batchClock_.isValid() ? batchClock_.elapsed() : 0;
    const double rate = ms > 0 ? double(moved) * 1000.0 / double(ms) : 0.0;
    view_.LSpeed->setText(sendbatch::rateText(rate, batchBytes_ - sent));
}

void FileTransfer::showInterrupted() {
    // Which button the user presses makes no difference.
    env_.dialogs->messageBox(u"Передача файла прервана!"_s, u"Tolvex's Chat"_s, Dialogs::Icon::None,
                             Dialogs::Buttons::OkCancel);
}

void FileTransfer::showCorrupted() {
    env_.dialogs->messageBox(u"Файл повреждён при передаче"_s, u"Tolvex's Chat"_s,
                             Dialogs::Icon::None, Dialogs::Buttons::Ok);
}

void FileTransfer::FServCorrupted(const QString&) {
    resumeNote_.clear();
    setCaption(view_.LName, u"Файл повреждён при передаче"_s);
    setCaption(view_.LSize2, u"---"_s);
    setCaption(view_.LStatus2, u"----"_s);
    view_.PR2->setProgress(0);
    if (mainWindow.pr2)
        mainWindow.pr2->setProgress(0);
    if (mainWindow.bringUp)
        mainWindow.bringUp(view_.window);
    showCorrupted();
}

QString FileTransfer::receivedFilePath() const {
    return kept_.isEmpty() ? env_.inReceivedDir(u"strm.tmp"_s) : kept_.last().file;
}

bool FileTransfer::takeReceivedFile(QFile& strm, const QString& name) {
    if (kept_.size() >= maxKept)
        return false;
    quint64 id = nextKept_++;
    QString target = env_.inReceivedDir(u"kept-%1.tmp"_s.arg(id));
    while (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        target = env_.inReceivedDir(u"kept-%1.tmp"_s.arg(id = nextKept_++));
    if (!strm.rename(target))
        return false;
    const bool folders = peerSendsFolders && peerSendsFolders();
    Kept k{id, name, target, strm.size(), folders, peername::bareFileName(name)};
    kept_.append(k);
    auto* row = new QTreeWidgetItem(
        QStringList{peername::placeUnder(name, folders, u"без имени"_s),
                    QString::number(progressreport::kilobytes(k.size)) + u" KB"_s});
    row->setData(0, Qt::UserRole, QVariant::fromValue(id));
    pendingRows_.append(row);
    if (kept_.size() <= liveRows)
        showPendingRows();
    else if (!rowTimer_.isActive())
        rowTimer_.start(qMax(0, listDelayMs));
    // The newest is the one "Сохранить!" saves until the user chooses another. Making each
    // one current would lay the whole list out again for every file of a long batch.
    if (view_.Received->currentItem())
        view_.Received->setCurrentItem(nullptr);
    updateSaveButtons();
    return true;
}

void FileTransfer::showPendingRows() {
    rowTimer_.stop();
    if (pendingRows_.isEmpty())
        return;
    view_.Received->addTopLevelItems(std::exchange(pendingRows_, {}));
}

qsizetype FileTransfer::keptIndex(quint64 id) const {
    for (qsizetype i = 0; i < kept_.size(); ++i)
        if (kept_.at(i).id == id)
            return i;
    return -1;
}

qsizetype FileTransfer::chosenKept() const {
    if (const QTreeWidgetItem* row = view_.Received->currentItem()) {
        const qsizetype i = keptIndex(row->data(0, Qt::UserRole).toULongLong());
        if (i >= 0)
            return i;
    }
    return kept_.size() - 1;
}

// A saved file leaves the list, and its copy here goes.
void FileTransfer::forget(quint64 id) {
    const qsizetype i = keptIndex(id);
    if (i < 0)
        return;
    showPendingRows();
    QFile::remove(kept_.at(i).file);
    kept_.removeAt(i);
    for (int r = 0; r < view_.Received->topLevelItemCount(); ++r) {
        if (view_.Received->topLevelItem(r)->data(0, Qt::UserRole).toULongLong() == id) {
            delete view_.Received->takeTopLevelItem(r);
            break;
        }
    }
}

void FileTransfer::updateSaveButtons() {
    view_.BSave->setEnabled(!saving_ && !kept_.isEmpty());
    view_.BSaveAll->setEnabled(!saving_ && !kept_.isEmpty());
}

QString FileTransfer::proposedSaveName() const {
    const qsizetype i = chosenKept();
    return i >= 0 ? kept_.at(i).proposal : QString();
}

void FileTransfer::deleteReceivedFile() {
    for (const Kept& k : std::as_const(kept_))
        QFile::remove(k.file);
    kept_.clear();
    qDeleteAll(std::exchange(pendingRows_, {}));
    rowTimer_.stop();
    view_.Received->clear();
    QFile::remove(env_.inReceivedDir(u"strm.tmp"_s));
    updateSaveButtons();
}

void FileTransfer::FServMSG(const QString& sFrom, QFile& strm) {
    // A stream that cannot be kept is dropped without a word.
    if (!takeReceivedFile(strm, sFrom))
        return;
    resumeNote_.clear();
    setCaption(view_.LName, u"Получен файл "_s + sFrom);
    if (mainWindow.fileArrived)
        mainWindow.fileArrived(sFrom);
    if (mainWindow.bringUp)
        mainWindow.bringUp(view_.window);
    else
        view_.window->show();
    view_.BSave->setDefault(true);
    // Files that come one after another light the name once: each would otherwise hold
    // the next one back for the whole pause, the server handing over one file at a time. A
    // file that comes within the pause's length of the one before joins its row unlit. With
    // no pause, nothing is lit.
    const bool inRow = lastArrival_.isValid() && lastArrival_.elapsed() < flashMs;
    const auto arrived = qScopeGuard([this] { lastArrival_.start(); });
    if (flashing_ || inRow || flashMs <= 0)
        return;
    flashing_ = true;
    const auto unlit = qScopeGuard([this] { flashing_ = false; });

    QLabel* name = view_.LName;
    const QPalette plain = name->palette();
    QPalette lit = plain;
    lit.setColor(QPalette::Window, plain.color(QPalette::Highlight));
    lit.setColor(QPalette::WindowText, plain.color(QPalette::HighlightedText));
    name->setAutoFillBackground(true);
    name->setPalette(lit);
    PauseWithMessages(quint32(qMax(0, flashMs)));
    name->setPalette(plain);
    name->setAutoFillBackground(false);
}

void FileTransfer::BSaveClick() {
    if (saving_ || kept_.isEmpty())
        return;
    const Kept chosen = kept_.at(chosenKept());
    const QString path = env_.dialogs->saveFileName(chosen.proposal);
    if (path.isEmpty())
        return;
    // A failed save proposes the same place again.
    if (const qsizetype i = keptIndex(chosen.id); i >= 0)
        kept_[i].proposal = path;
    saving_ = true;
    const auto done = qScopeGuard([this] {
        saving_ = false;
        updateSaveButtons();
    });
    updateSaveButtons();
    savecopy::copyReplacing(chosen.file, path);
    FileLog.append(transferlog::receivedLine(QDateTime::currentDateTime(), path));
    forget(chosen.id);
}

namespace {

// "name (2).ext", "name (3).ext" ... beside `path`: the first that is free.
QString freeNameBeside(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = info.dir().filePath(u"%1 (%2)%3"_s.arg(stem).arg(n).arg(ext));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

// Whether `path` lies inside `folder` once every link on the way is followed.
bool inside(const QString& folder, const QString& path) {
    const QString top = QFileInfo(folder).canonicalFilePath();
    const QString at = QFileInfo(path).canonicalFilePath();
    return !top.isEmpty() && !at.isEmpty() && (at == top || at.startsWith(top + u'/'));
}

} // namespace

bool FileTransfer::saveInto(const QString& folder, const Kept& k, Taken& ask, bool* cancelled) {
    QString relative = peername::placeUnder(k.name, k.folders, u"без имени"_s);
    QString target = QDir(folder).filePath(relative);
    const QString parent = QFileInfo(target).path();
    // A folder of the path that is a link leading elsewhere is not followed: the file goes
    // at the top, by its bare name.
    if (!QDir().mkpath(parent) || !inside(folder, parent)) {
        relative = peername::placeUnder(k.name, false, u"без имени"_s);
        target = QDir(folder).filePath(relative);
    }
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        if (ask == Taken::Ask) {
            const int answer = env_.dialogs->choose(
                u"«%1» уже есть в папке. Как быть с ним и с другими файлами, чьи имена уже "
                u"заняты?"_s.arg(relative),
                u"Tolvex's Chat"_s, {u"Заменить"_s, u"Сохранить оба"_s, u"Пропустить"_s});
            if (answer < 0) {
                *cancelled = true;
                return false;
            }
            ask = Taken(answer);
        }
        if (ask == Taken::Skip)
            return false;
        if (ask == Taken::KeepBoth)
            target = freeNameBeside(target);
    }
    savecopy::copyReplacing(k.file, target);
    FileLog.append(transferlog::receivedLine(QDateTime::currentDateTime(), target));
    forget(k.id);
    return true;
}

void FileTransfer::BSaveAllClick() {
    if (saving_ || kept_.isEmpty())
        return;
    const QString folder = env_.dialogs->folderName();
    if (folder.isEmpty())
        return;
    saving_ = true;
    const auto done = qScopeGuard([this] {
        saving_ = false;
        updateSaveButtons();
    });
    updateSaveButtons();
    // What came in meanwhile waits for the next save.
    const QList<Kept> batch = kept_;
    Taken ask = Taken::Ask;
    QStringList failed;
    for (const Kept& k : batch) {
        if (keptIndex(k.id) < 0)
            continue;
        bool cancelled = false;
        try {
            saveInto(folder, k, ask, &cancelled);
        } catch (const Error& e) {
            failed.append(peername::placeUnder(k.name, k.folders, u"без имени"_s) + u": "_s +
                          e.message());
        }
        if (cancelled)
            break;
    }
    if (!failed.isEmpty())
        throw Error(u"Не все файлы удалось сохранить:\n"_s + failed.mid(0, 10).join(u'\n'));
}

void FileTransfer::T1Timer() {
    const qint64 s = progressreport::kilobytes(FClient.SentSize());
    const qint64 t = progressreport::kilobytes(FClient.TotalSize());
    // The counters of a send that has ended, or of one still connecting, are the last
    // send's: the status line tells them, but a gauge or the peer would take them for a send
    // under way.
    const bool moving = FClient.isSendingData();
    setGauge(view_.PR1, moving ? t : 0, moving ? s : 0);
    // The main window's gauge follows the whole batch; between two of its files it holds.
    const bool batch = moving || (sending_ && doneBytes_ > 0);
    setGauge(mainWindow.pr1, batch ? progressreport::kilobytes(batchBytes_) : 0,
             batch ? progressreport::kilobytes(batchBytesSent()) : 0);
    showBatchProgress();
    QString status =
        u"Отправлено "_s + QString::number(s) + u" КВ из "_s + QString::number(t) + u" КВ."_s;
    if (moving && FClient.StartOffset() > 0)
        status += u' ' + resumeoffer::continuedText(FClient.StartOffset(), FClient.TotalSize());
    setCaption(view_.LStatus, status);
    // The peer hears of the file under way, whatever the field says meanwhile.
    const QString name = sending_ ? FClient.FromName : withoutFolder(view_.EAddr->text());
    const QString report = progressreport::encode(name, moving ? s : 0, moving ? t : 0);
    if (mainWindow.sendControl)
        mainWindow.sendControl(report);
}

void FileTransfer::setLinksUp(bool up) {
    T1.setEnabled(up);
    linksUp_ = up;
    if (up)
        return;
    showNothingReceived();
    if (!FClient.isSendingData())
        showNothingSent();
}

void FileTransfer::showNothingSent() {
    setGauge(view_.PR1, 0, 0);
    setGauge(view_.PRTotal, 0, 0);
    setGauge(mainWindow.pr1, 0, 0);
}

void FileTransfer::showNothingReceived() {
    setCaption(view_.LName, idleCaptions_.at(0));
    setCaption(view_.LSize2, idleCaptions_.at(1));
    setCaption(view_.LStatus2, idleCaptions_.at(2));
    view_.PR2->setProgress(0);
    if (mainWindow.pr2)
        mainWindow.pr2->setProgress(0);
}

void FileTransfer::GetFileRCV(const QString& text) {
    if (text == progressreport::notice()) {
        resumeNote_.clear();
        setCaption(view_.LName, u"Передача прервана"_s);
        setCaption(view_.LSize2, u"---"_s);
        setCaption(view_.LStatus2, u"----"_s);
        view_.PR2->setProgress(0);
        if (mainWindow.pr2)
            mainWindow.pr2->setProgress(0);
        showInterrupted();
        return;
    }
    // A report read after the links went down was sent before: the send it tells of is no
    // longer followed, and no later report would take its place.
    if (!linksUp_)
        return;
    if (progressreport::isIdle(text)) {
        // Nothing under way: no file is "being received".
        setGauge(view_.PR2, 0, 0);
        setGauge(mainWindow.pr2, 0, 0);
        showNothingReceived();
        return;
    }
    const QStringList lines = text::splitLines(text);
    auto line = [&lines](int i) {
        if (i >= lines.size())
            throw Error(u"В отчёте о передаче файла нет строки %1"_s.arg(i + 1));
        return lines.at(i);
    };
    setCaption(view_.LName, u"Получается файл "_s + line(0));
    setCaption(view_.LSize2, u"Размер файла "_s + line(2) + u" KB."_s);
    setCaption(view_.LStatus2, u"Получено "_s + line(1) + u" КВ из "_s + line(2) + u" КВ."_s +
                                   (resumeNote_.isEmpty() ? QString() : u' ' + resumeNote_));
    view_.PR2->setMaxValue(count(line(2)));
    view_.PR2->setProgress(count(line(1)));
    if (mainWindow.pr2)
        setGauge(mainWindow.pr2, count(line(2)), count(line(1)));
}

void FileTransfer::SeeLogClick() {
    const Dialogs::Answer answer = env_.dialogs->messageBox(
        u"Сохранить список?\r-----------------\r"_s + text::joinLines(FileLog),
        u"Список полученых и отправленых файлов"_s, Dialogs::Icon::None, Dialogs::Buttons::YesNo);
    if (answer == Dialogs::Answer::No) {
        FileLog.clear();
        logPartial_ = -1; // the whole file goes, as the user asked
    }
}

QStringList FileTransfer::droppedFiles(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        // Something that is not here on disk spoils the whole drop: half of it would surprise.
        if (!url.isLocalFile())
            return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

bool FileTransfer::takesDrop(const QMimeData* data) const {
    // Taken only when "Обзор..." could be used.
    return view_.Search->isEnabled() && !sending_ && !droppedFiles(data).isEmpty();
}

void FileTransfer::drop(const QMimeData* data) {
    if (!takesDrop(data))
        return;
    prepare(droppedFiles(data));
}
