// One running copy of the program: its two windows, built in order and wired together.
#pragma once

#include "app/main.h"
#include "core/environment.h"
#include "core/foundcopies.h"
#include "core/guard.h"
#include "core/windowdialogs.h"
#include "files/Unit1.h"

class ChatTray;
class LinkTrust;
class QAction;

#include <memory>

class Discovery;
class QThread;

class ChatCopy {
public:
    explicit ChatCopy(const Environment& environment);
    ~ChatCopy();

    ChatCopy(const ChatCopy&) = delete;
    ChatCopy& operator=(const ChatCopy&) = delete;

    Environment env;
    Guard guard;
    std::unique_ptr<TChatForm> ChatForm;
    std::unique_ptr<TFSForm> FSForm;
    // The icon in the desktop's panel and its menu; the icon only where the desktop has a
    // panel for it.
    std::unique_ptr<ChatTray> tray;
    // The identity, the trusted peers and the encrypted links; null with encryption off, or
    // when the identity's file could not be read (the box said why).
    std::unique_ptr<LinkTrust> trust;
    // The tray menu's "Только шифрованные соединения".
    QAction* requireEncryption = nullptr;
    // The copies found on the network, for the connect dialog.
    FoundCopies found;
    // Announces the copy and finds the others; null until the bus has answered, and without
    // a bus to ask.
    std::unique_ptr<Discovery> discovery;
    // Whether the bus is still being connected to, on a thread of its own.
    bool connectingToBus() const { return busConnecting_ != nullptr; }

private:
    void buildTray();
    void buildTrust();

    // The file window's boxes stand over it; its environment is the copy's with those.
    WindowDialogs fileDialogs_;
    Environment fileEnv_;
    // Ends by itself once the bus answers, or says it cannot, even after the copy is gone.
    QThread* busConnecting_ = nullptr;
};
