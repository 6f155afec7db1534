// One running copy's file window on one loopback address, with its own folders and dialogs
// and stand-ins for what the main window lends: its two gauges and the control link.
#pragma once

#include "core/environment.h"
#include "core/gauge.h"
#include "core/guard.h"
#include "files/Unit1.h"
#include "support/scripteddialogs.h"

#include <QHostAddress>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

struct FileWindowCopy {
    QTemporaryDir received, data;
    ScriptedDialogs dialogs;
    Guard guard{dialogs};
    Environment env;
    Gauge pr1, pr2;
    QStringList sentOnControl;
    std::unique_ptr<TFSForm> form;

    explicit FileWindowCopy(const QHostAddress& at) {
        env.bindAddress = at;
        env.receivedDir = received.path();
        env.dataDir = data.path();
        env.dialogs = &dialogs;
        start();
    }
    // A new window over the same folders, as the program's next start.
    void start() {
        form = std::make_unique<TFSForm>(env, guard);
        pr1.setMaxValue(99999);
        pr2.setMaxValue(99999);
        form->transfer.mainWindow = {
            &pr1, &pr2, [this](const QString& text) { sentOnControl.append(text); }, {}, {}};
        form->transfer.flashMs = 0;
    }
};
