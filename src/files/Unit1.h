// The file exchange window: prepare, send and stop a file; receive and save one.
#pragma once

#include "core/environment.h"
#include "core/guard.h"
#include "core/threadedtimer.h"

#include <QWidget>

class TFSForm : public QWidget {
    Q_OBJECT
public:
    TFSForm(Environment& env, Guard& guard, QWidget* parent = nullptr);
    ~TFSForm() override;

    // The peer that the file link sends to; set whenever the chat link comes up.
    void setPeerHost(const QString& host);
    QString peerHost() const { return peerHost_; }

    // Deletes the last received file that was not saved (the main window closes).
    void deleteReceivedFile();

    // Progress reports to the peer, once a second while the links are up.
    ThreadedTimer T1;

private:
    Environment& env_;
    Guard& guard_;
    QString peerHost_;
};
