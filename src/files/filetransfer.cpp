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

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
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

    connect(view_.Search, &QToolButton::clicked, this, guard_.wrap([this] { SearchClick(); }));
    connect(view_.BSend, &QPushButton::clicked, this, guard_.wrap([this] { BSendClick(); }));
    connect(view_.BStop, &QPushButton::clicked, this, guard_.wrap([this] { BStopClick(); }));
    connect(view_.BSave, &QPushButton::clicked, this, guard_.wrap([this] { BSaveClick(); }));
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
    FServ.onCorrupted = [this](const QString& sFrom) { FServCorrupted(sFrom); };
    // What arrived of a cut send waits in the spool; a send that goes on says so on both sides.
    FServ.openSpool(env_.spoolDir);
    FServ.onResumed = [this](const QString&, qint64 offset, qint64 size) {
        resumeNote_ = resumeoffer::continuedText(offset, size);
        setCaption(view_.LStatus2, resumeNote_);
    };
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
    FClient.Host = host;
}

void FileTransfer::SearchClick() {
    // A stopped send may still be winding down; its stream is not free yet.
    if (sending_)
        return;
    const QString path = env_.dialogs->openFileName();
    if (path.isEmpty())
        return;
    prepare(path);
}

void FileTransfer::prepare(const QString& path) {
    if (sending_)
        return;
    view_.EAddr->setText(path);
    FClient.FromName = withoutFolder(path);
    auto file = std::make_unique<QFile>(path);
    // A pipe or a device would block the open, or never end; only plain files go.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Error(u"\"%1\" — не обычный файл, его нельзя отправить"_s.arg(path));
    if (!file->open(QIODevice::ReadOnly))
        throw Error(u"Не удаётся открыть файл \"%1\": %2"_s.arg(path, file->errorString()));
    streamheader::checkFits(text::encode(FClient.FromName).size(), file->size());
    SendStream = std::move(file);
    const qint64 k = progressreport::kilobytes(SendStream->size());
    setCaption(view_.LSize, u"Размер файла: "_s + QString::number(k) + u" KB."_s);
    setGauge(view_.PR1, k, 0);
    setGauge(mainWindow.pr1, k, 0);
    view_.Search->setEnabled(false);
    view_.BSend->setEnabled(true);
}

bool FileTransfer::canSend(const QString& path) {
    const QFileInfo file(path);
    return !path.isEmpty() && file.isFile() && file.isReadable();
}

void FileTransfer::EAddrChange(const QString& path) {
    if (sending_)
        return;
    // A file prepared by "Обзор..." gives way to the one the user names instead.
    if (SendStream && SendStream->fileName() != path) {
        SendStream.reset();
        view_.Search->setEnabled(true);
    }
    if (!SendStream)
        view_.BSend->setEnabled(canSend(path));
}

void FileTransfer::BSendClick() {
    if (sending_)
        return;
    // A name typed or pasted into the field is prepared now, as if it had been chosen.
    if (!SendStream && canSend(view_.EAddr->text()))
        prepare(view_.EAddr->text());
    if (!SendStream)
        return;
    // Until this handler returns, no second send starts and no second file is opened; the
    // stream freed at the end is the one posted here.
    sending_ = true;
    const auto done = qScopeGuard([this] { sending_ = false; });
    const std::unique_ptr<QFile> posted = std::move(SendStream);
    view_.BSend->setEnabled(false);
    view_.Search->setEnabled(false);
    view_.BStop->setEnabled(true);
    bool delivered = false;
    bool corrupted = false;
    try {
        FClient.PostStream(*posted);
        delivered = true;
    } catch (const StreamCorrupted&) {
        corrupted = true;
    } catch (const std::exception&) {
        // Every other failure is told alike, below.
    }
    if (delivered) {
        // Only a file the peer confirmed whole is logged as sent.
        FileLog.append(transferlog::sentLine(QDateTime::currentDateTime(), posted->fileName()));
    } else if (corrupted) {
        // The receiver says so itself; the file may be sent again.
        showCorrupted();
    } else {
        if (mainWindow.sendControl)
            mainWindow.sendControl(progressreport::notice());
        showInterrupted();
    }
    view_.BSend->setEnabled(false);
    view_.Search->setEnabled(true);
    view_.BStop->setEnabled(false);
    // Ended, whichever way: with the links down no tick would say so.
    showNothingSent();
}

void FileTransfer::BStopClick() {
    FClient.Stop();
    view_.BStop->setEnabled(false);
    view_.BSend->setEnabled(false);
    view_.Search->setEnabled(true);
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
    return env_.inReceivedDir(u"strm.tmp"_s);
}

bool FileTransfer::takeReceivedFile(QFile& strm) {
    const QString target = receivedFilePath();
    if (QFile::exists(target) && !QFile::remove(target))
        return false;
    return strm.rename(target);
}

void FileTransfer::deleteReceivedFile() {
    QFile::remove(receivedFilePath());
}

void FileTransfer::FServMSG(const QString& sFrom, QFile& strm) {
    // A stream that cannot become the received file is dropped without a word.
    if (!takeReceivedFile(strm))
        return;
    resumeNote_.clear();
    ++receipts_;
    saveName_ = peername::bareFileName(sFrom);
    view_.BSave->setEnabled(true);
    setCaption(view_.LName, u"Получен файл "_s + sFrom);
    if (mainWindow.fileArrived)
        mainWindow.fileArrived(sFrom);
    if (mainWindow.bringUp)
        mainWindow.bringUp(view_.window);
    else
        view_.window->show();
    view_.BSave->setDefault(true);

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
    if (saving_)
        return;
    const QString path = env_.dialogs->saveFileName(saveName_);
    if (path.isEmpty())
        return;
    // A failed save proposes the same place again.
    saveName_ = path;
    const quint64 receipt = receipts_;
    saving_ = true;
    const auto done = qScopeGuard([this] { saving_ = false; });
    view_.BSave->setEnabled(false);
    try {
        savecopy::copyReplacing(receivedFilePath(), path);
    } catch (const Error&) {
        if (receipts_ == receipt)
            view_.BSave->setEnabled(true);
        throw;
    }
    FileLog.append(transferlog::receivedLine(QDateTime::currentDateTime(), path));
    // A file received while this one was being saved waits for a save of its own.
    if (receipts_ != receipt)
        view_.BSave->setEnabled(true);
}

void FileTransfer::T1Timer() {
    const qint64 s = progressreport::kilobytes(FClient.SentSize());
    const qint64 t = progressreport::kilobytes(FClient.TotalSize());
    // The counters of a send that has ended, or of one still connecting, are the last
    // send's: the status line tells them, but a gauge or the peer would take them for a send
    // under way.
    const bool moving = FClient.isSendingData();
    setGauge(view_.PR1, moving ? t : 0, moving ? s : 0);
    setGauge(mainWindow.pr1, moving ? t : 0, moving ? s : 0);
    QString status =
        u"Отправлено "_s + QString::number(s) + u" КВ из "_s + QString::number(t) + u" КВ."_s;
    if (moving && FClient.StartOffset() > 0)
        status += u' ' + resumeoffer::continuedText(FClient.StartOffset(), FClient.TotalSize());
    setCaption(view_.LStatus, status);
    const QString report =
        progressreport::encode(withoutFolder(view_.EAddr->text()), moving ? s : 0, moving ? t : 0);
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

QString FileTransfer::droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

bool FileTransfer::takesDrop(const QMimeData* data) const {
    // Taken only when "Обзор..." could be used.
    return view_.Search->isEnabled() && !sending_ && !droppedFile(data).isEmpty();
}

void FileTransfer::drop(const QMimeData* data) {
    if (!takesDrop(data))
        return;
    prepare(droppedFile(data));
}
