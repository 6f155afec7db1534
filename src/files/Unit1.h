// The file exchange window: prepare, send and stop a file; receive and save one.
#pragma once

#include "core/environment.h"
#include "core/guard.h"
#include "core/threadedtimer.h"
#include "files/streamclient.h"
#include "files/streamserver.h"
#include "ui_Unit1.h"

#include <QFile>
#include <QHostAddress>
#include <QWidget>
#include <functional>

class TFSForm : public QWidget {
    Q_OBJECT
public:
    // Starts the stream server at once; a port it cannot listen on is shown in the general
    // error box, once.
    TFSForm(Environment& env, Guard& guard, QWidget* parent = nullptr);
    ~TFSForm() override;

    // The controls, as Unit1.ui lays them out. LName keeps its hint in the property "hint",
    // since it is never shown on hover.
    Ui::TFSForm ui;

    // The peer that the file link sends to; set whenever the chat link comes up.
    void setPeerHost(const QString& host);
    QString peerHost() const { return FClient.Host; }

    // Whether an address is the chat peer's: that of this copy's current chat connection or,
    // once it has ended, of its last one. Handed in by the app; until then, and whenever it
    // says no, the file server closes the sender at once.
    std::function<bool(const QHostAddress&)> isChatPeer;

    // The last received file that was not saved: strm.tmp in the received-files folder.
    QString receivedFilePath() const;
    // Moves a stream that `FServ` hands over into receivedFilePath(), replacing the file
    // there; a rename within the folder, never a second copy. False when it cannot.
    bool takeReceivedFile(QFile& strm);
    // Deletes the last received file that was not saved (the main window closes).
    void deleteReceivedFile();

    // Progress reports to the peer, once a second while the links are up.
    ThreadedTimer T1;
    // The file link: the client dials the peer, the server listens for the whole life of
    // the window.
    StreamClient FClient;
    StreamServer FServ;

private:
    Environment& env_;
    Guard& guard_;
};
