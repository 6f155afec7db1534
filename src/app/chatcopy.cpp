#include "app/chatcopy.h"

#include "app/arrivalnotices.h"
#include "app/filechannel.h"
#include "app/statusbar.h"
#include "assets/assetsinit.h"
#include "core/accessibility.h"
#include "net/connection.h"

#include <QLabel>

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
    chat->links.hooks.setT1 = [files](bool on) { files->setLinksUp(on); };
    chat->links.hooks.setFileHost = [files](const QString& host) { files->setPeerHost(host); };
    chat->SpeedButton3Click = [files] { files->setVisible(!files->isVisible()); };
    chat->deleteReceivedFile = [files] { files->deleteReceivedFile(); };
    chat->windows.watch(files);
    if (!files->logNotice().isEmpty())
        chat->ui.StatusBar1->text()->setText(files->logNotice());
    chat->onFileReport = [files](const QString& text) { files->GetFileRCV(text); };
    files->mainWindow = {chat->ui.pr1, chat->ui.pr2,
                         [chat](const QString& text) { chat->links.sendFileReport(text); },
                         [chat](QWidget* window) { chat->windows.bringUp(window); },
                         [chat](const QString& name) { chat->notices->fileArrived(name); }};
    linkFilesToChannel(*chat->channel, *files);
    // A file may follow a chat that has just ended, so the last peer counts too.
    files->isChatPeer = [chat](const QHostAddress& sender) {
        return net::sameHost(chat->links.chatPeerAddress(), sender) ||
               net::sameHost(chat->links.lastPeerAddress(), sender);
    };
}

ChatCopy::~ChatCopy() {
    // The file window goes first and saves what it keeps; the main window's hooks into it
    // must not outlive it.
    ChatForm->links.hooks = {};
    ChatForm->SpeedButton3Click = nullptr;
    ChatForm->deleteReceivedFile = nullptr;
    ChatForm->onFileReport = nullptr;
    FSForm->isChatPeer = nullptr;
    unlinkFilesFromChannel(*ChatForm->channel, *FSForm);
    FSForm->mainWindow = {};
    FSForm.reset();
    env.dialogs->setWindow(nullptr);
}
