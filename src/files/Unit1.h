// The file exchange window: the controls of the sending and receiving panels; what they do
// is the transfer controller's.
#pragma once

#include "core/environment.h"
#include "core/guard.h"
#include "files/filetransfer.h"
#include "ui_Unit1.h"

#include <QWidget>

class TFSForm : public QWidget {
    Q_OBJECT
public:
    // Lays out the controls and hands them to the transfer controller, which loads the
    // transfer log and starts the stream server.
    TFSForm(Environment& env, Guard& guard, QWidget* parent = nullptr);

    // The controls, as Unit1.ui lays them out. LName keeps its hint in the property "hint",
    // since it is never shown on hover.
    Ui::TFSForm ui;
    FileTransfer transfer;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    FileTransferView setUp();

    Guard& guard_;
};
