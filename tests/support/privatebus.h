// A D-Bus bus of the test's own, so that nothing the test says reaches the user's desktop.
#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

struct PrivateBus {
    QTemporaryDir dir;
    QProcess daemon;
    QString address;

    bool start() {
        using namespace Qt::Literals::StringLiterals;
        const QString program = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        if (program.isEmpty())
            return false;
        QFile conf(dir.filePath(u"bus.conf"_s));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(
            ("<busconfig><type>session</type><listen>unix:dir=" + QFile::encodeName(dir.path()) +
             "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
             "<allow own=\"*\"/></policy></busconfig>"));
        conf.close();
        daemon.start(program,
                     {u"--config-file="_s + conf.fileName(), u"--nofork"_s, u"--print-address"_s});
        const QDeadlineTimer deadline(10000);
        while (!daemon.canReadLine() && !deadline.hasExpired())
            if (!daemon.waitForReadyRead(int(deadline.remainingTime())))
                return false;
        address = QString::fromLocal8Bit(daemon.readLine().trimmed());
        return !address.isEmpty();
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
    }
};
