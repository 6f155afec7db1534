// What one running copy takes from its machine; handed to both windows, so nothing is global.
#pragma once

#include "core/desktop.h"
#include "core/dialogs.h"

#include <QDBusConnection>
#include <QHostAddress>
#include <QString>
#include <functional>

struct Environment {
    // Every listener binds it and every dialler uses it as its source; null means
    // listeners take any address and diallers let the system choose.
    QHostAddress bindAddress;
    QString workDir;     // the folder the copy was started in; an older Words.txt may wait there
    QString dataDir;     // the user's data folder for the program: Words.txt and FileLog.txt
    QString readme;      // the user guide, Readme.rtf, that "???" opens
    QString receivedDir; // owner-only folder for received files
    // Owner-only folder, kept between runs, where what arrived of a cut stream waits for the
    // sender to go on; empty: nothing is kept.
    QString spoolDir;
    // Links with another Tolchat copy go under TLS when both offer it; off, the copy offers
    // nothing of it and keeps no identity (tests of the plain links between two copies).
    bool encryption = true;
    // Classic peers, and copies that do not encrypt, are refused (--require-encryption).
    bool requireEncryption = false;
    Dialogs* dialogs = nullptr;
    Desktop* desktop = nullptr;
    // The bus on which avahi-daemon announces the copy and finds the others; asked for once the
    // window stands. Not set: the copy is neither announced nor finds any.
    std::function<QDBusConnection()> discoveryBus;

    QString inWorkDir(const QString& name) const { return workDir + u'/' + name; }
    QString inDataDir(const QString& name) const { return dataDir + u'/' + name; }
    QString inReceivedDir(const QString& name) const { return receivedDir + u'/' + name; }
};
