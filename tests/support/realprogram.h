// The real program in a process of its own, kept to folders the test owns.
#pragma once

#include "support/testnet.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

// Starts the program in `top`, with top/tmp, top/data and top/run (made by the caller) as its
// temporary, data and runtime folders, bound to `address` (by default the test's third).
inline void startProgram(QProcess& p, const QDir& top,
                         const QHostAddress& address = testAddress(3)) {
    using namespace Qt::Literals::StringLiterals;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_s, top.filePath(u"tmp"_s));
    env.insert(u"XDG_DATA_HOME"_s, top.filePath(u"data"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, top.filePath(u"run"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(top.path());
    p.start(QStringLiteral(TOLCHAT_BINARY), {u"--bind"_s, address.toString()});
}
