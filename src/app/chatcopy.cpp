#include "app/chatcopy.h"

#include "app/arrivalnotices.h"
#include "app/chattray.h"
#include "app/filechannel.h"
#include "app/linktrust.h"
#include "app/phraselist.h"
#include "app/statusbar.h"
#include "app/textchat.h"
#include "assets/assetsinit.h"
#include "core/accessibility.h"
#include "core/firstframe.h"
#include "discovery/discovery.h"
#include "net/connection.h"

#include <QAction>
#include <QHostInfo>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

ChatCopy::ChatCopy(const Environment& environment)
    : env(environment), guard(*env.dialogs), fileDialogs_(*env.dialogs), fileEnv_(env) {
    initAssets();
    accessibility::install();
    // The main window first: its set-up runs while the file window does not exist yet.
    ChatForm = std::make_unique<TChatForm>(env, guard);
    // The copy's boxes stand over the main window, but for the file window's own, which
    // stand over the file window while it is shown.
    env.dialogs->setWindow(ChatForm.get());
    fileEnv_.dialogs = &fileDialogs_;
    FSForm = std::make_unique<TFSForm>(fileEnv_, guard);
    fileDialogs_.setWindow(FSForm.get());
    // Closing the main window ends the program, even while the file window is shown.
    FSForm->setAttribute(Qt::WA_QuitOnClose, false);

    TChatForm* chat = ChatForm.get();
    TFSForm* files = FSForm.get();
    chat->links.hooks.setT1 = [files](bool on) { files->transfer.setLinksUp(on); };
    chat->links.hooks.setFileHost = [files](const QString& host) {
        files->transfer.setPeerHost(host);
    };
    chat->SpeedButton3Click = [files] { files->setVisible(!files->isVisible()); };
    chat->deleteReceivedFile = [files] { files->transfer.deleteReceivedFile(); };
    chat->windows.watch(files);
    // What the first frame does not show waits until it is on the screen: Words.txt, then the
    // notice about a FileLog.txt read in part, which takes the status bar after the list's own.
    afterFirstFrame(chat, [this, chat, files] {
        guard([chat] { chat->phrases->finishLoading(); });
        if (!files->transfer.logNotice().isEmpty())
            chat->ui.StatusBar1->text()->setText(files->transfer.logNotice());
    });
    chat->onFileReport = [files](const QString& text) { files->transfer.GetFileRCV(text); };
    files->transfer.mainWindow = {
        chat->ui.pr1, chat->ui.pr2,
        [chat](const QString& text) { chat->links.sendFileReport(text); },
        [chat](QWidget* window) { chat->windows.bringUp(window); },
        [chat](const QString& name) { chat->notices->fileArrived(name); }};
    linkFilesToChannel(*chat->channel, *files);
    // A file may follow a chat that has just ended, so the last peer counts too.
    files->transfer.isChatPeer = [chat](const QHostAddress& sender) {
        return net::sameHost(chat->links.chatPeerAddress(), sender) ||
               net::sameHost(chat->links.lastPeerAddress(), sender);
    };
    buildTray();
    buildTrust();
    // A click on a notice's button is the user's own: the window may take the keyboard.
    chat->notices->openChat = guard.wrap([chat] { WindowTracker::present(chat); });
    chat->notices->saveFile = guard.wrap([files] {
        // Saved or replaced meanwhile, there is nothing left to save.
        if (!files->ui.BSave->isEnabled())
            return;
        WindowTracker::present(files);
        files->transfer.BSaveClick();
    });
    chat->links.foundCopies = &found;
    if (!env.discoveryBus) {
        found.setSearch(FoundCopies::Search::Unavailable);
        return;
    }
    // Connecting to the bus takes a round trip to it, and for ever to a bus that hangs: never
    // on the thread that runs the windows. The copy is announced once the answer comes.
    auto bus = std::make_shared<QDBusConnection>(QString());
    busConnecting_ = QThread::create([bus, connect = env.discoveryBus] { *bus = connect(); });
    QObject::connect(busConnecting_, &QThread::finished, busConnecting_, &QObject::deleteLater);
    QObject::connect(busConnecting_, &QThread::finished, chat, [this, chat, bus] {
        busConnecting_ = nullptr;
        const Discovery::Identity me{QHostInfo::localHostName(), QStringLiteral(TOLCHAT_VERSION),
                                     env.bindAddress};
        discovery = std::make_unique<Discovery>(*bus, me, found, quint16(chat->links.BasePort()));
        discovery->start();
        // "Сменить порт" has run by the time this hears the click: the announcement follows.
        QObject::connect(chat->ui.prt, &QToolButton::clicked, discovery.get(),
                         [this, chat] { discovery->setPort(quint16(chat->links.BasePort())); });
    });
    busConnecting_->start();
}

void ChatCopy::buildTrust() {
    TChatForm* chat = ChatForm.get();
    requireEncryption = new QAction(u"Только шифрованные соединения"_s, tray.get());
    requireEncryption->setCheckable(true);
    requireEncryption->setChecked(env.requireEncryption);
    requireEncryption->setEnabled(false);
    tray->menu()->insertAction(tray->menu()->actions().value(2), requireEncryption);
    QObject::connect(requireEncryption, &QAction::toggled, tray.get(), [this](bool on) {
        if (trust)
            trust->requireEncryption = on;
    });
    if (!env.encryption)
        return;
    try {
        trust = std::make_unique<LinkTrust>(env.dataDir, guard);
    } catch (const Error& e) {
        // The copy goes on as a classic one; the box waits for the window.
        afterFirstFrame(chat, [this, message = e.message()] { guard.report(message); });
        return;
    }
    trust->requireEncryption = env.requireEncryption;
    trust->attach(*chat->channel, chat->links);
    // The file link: its sockets are the file window's own, so the security goes to them too;
    // a stream follows the chat that is up, or the last one.
    FileTransfer& files = FSForm->transfer;
    files.FClient.security = trust.get();
    files.FServ.security = trust.get();
    files.FClient.securePeer = [chat] {
        const QHostAddress now = chat->links.chatPeerAddress();
        return now.isNull() ? chat->links.lastPeerAddress() : now;
    };
    // A file for a peer that paired before waits, as the chat's lines do, until its links
    // are encrypted or the user lets them go plain.
    files.FClient.waitForSafeLinks = [chat](std::function<void(bool)> answer) {
        chat->links.whenSendsMayGo(std::move(answer));
    };
    requireEncryption->setEnabled(true);
}

void ChatCopy::buildTray() {
    TChatForm* chat = ChatForm.get();
    TFSForm* files = FSForm.get();
    // Each is the user's own click, so the window may take the keyboard.
    tray = std::make_unique<ChatTray>(
        ChatTray::Actions{guard.wrap([chat] { WindowTracker::present(chat); }),
                          guard.wrap([files] { WindowTracker::present(files); }),
                          // As the window's own close: the program ends.
                          guard.wrap([chat] { chat->close(); })},
        QSystemTrayIcon::isSystemTrayAvailable());
    ChatTray* t = tray.get();
    // Queued: a connection that ends is still listed while its handlers run.
    QObject::connect(
        &chat->links, &ChatLinks::statusChanged, t,
        [chat, t] {
            t->state.chatChanged(chat->links.chatPeerAddress().isNull()
                                     ? QString()
                                     : chat->peerLabel() + chat->links.encryptionSuffix());
            t->refresh();
        },
        Qt::QueuedConnection);
    chat->chat->onReceived = [chat, t, next = chat->chat->onReceived](const QString& text) {
        t->state.textArrived(chat->isActiveWindow());
        t->refresh();
        if (next)
            next(text);
    };
    QObject::connect(&chat->windows, &WindowTracker::activated, t, [chat, t](QWidget* w) {
        if (w != chat)
            return;
        t->state.mainWindowActivated();
        t->refresh();
    });
}

ChatCopy::~ChatCopy() {
    FSForm->transfer.FClient.security = nullptr;
    FSForm->transfer.FServ.security = nullptr;
    FSForm->transfer.FClient.securePeer = nullptr;
    FSForm->transfer.FClient.waitForSafeLinks = nullptr;
    trust.reset();
    tray.reset();
    // A notice on the screen may outlive the windows; its button must do nothing then.
    ChatForm->notices->openChat = nullptr;
    ChatForm->notices->saveFile = nullptr;
    // The file window goes first and saves what it keeps; the main window's hooks into it
    // must not outlive it.
    ChatForm->links.hooks = {};
    ChatForm->SpeedButton3Click = nullptr;
    ChatForm->deleteReceivedFile = nullptr;
    ChatForm->onFileReport = nullptr;
    FSForm->transfer.isChatPeer = nullptr;
    unlinkFilesFromChannel(*ChatForm->channel, *FSForm);
    FSForm->transfer.mainWindow = {};
    discovery.reset();
    ChatForm->links.foundCopies = nullptr;
    FSForm.reset();
    env.dialogs->setWindow(nullptr);
}
