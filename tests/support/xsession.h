// A private X server with a real window manager on it, for tests of what the window manager
// sees of our windows. Started before the QApplication, which then talks to it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <memory>

class XSession {
public:
    // Starts Xvfb on a display it finds free, then openbox on it, and waits until the
    // window manager has taken the screen. Without one of the two, nothing starts and
    // missing() names what is not installed.
    XSession() {
        using namespace Qt::Literals::StringLiterals;
        for (const QString& program : {u"Xvfb"_s, u"openbox"_s, u"xprop"_s})
            if (QStandardPaths::findExecutable(program).isEmpty())
                missing_.append(program);
        if (!missing_.isEmpty())
            return;
        // Xvfb writes the number of the display it took to the descriptor named.
        server_.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s,
                                  u"0"_s, u"1024x768x24"_s});
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(10000))
            number += server_.readAllStandardOutput();
        if (!number.contains('\n')) {
            missing_.append(u"a running Xvfb"_s);
            return;
        }
        display_ = u':' + QString::fromLatin1(number.trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display_);
        wm_.setProcessEnvironment(env);
        wm_.start(u"openbox"_s, {u"--sm-disable"_s});
        // The window manager names its check window on the root once it manages the screen.
        // xprop prints the root's properties at once and again at every change; one named
        // property that does not exist yet would end it instead. Line-buffered, or xprop
        // keeps what it prints to a pipe until it ends.
        QProcess spy;
        spy.setProcessEnvironment(env);
        spy.start(u"stdbuf"_s,
                  {u"-oL"_s, u"xprop"_s, u"-display"_s, display_, u"-spy"_s, u"-root"_s});
        const QByteArray ready = "_NET_SUPPORTING_WM_CHECK(WINDOW): window id";
        QByteArray seen;
        while (!seen.contains(ready) && spy.waitForReadyRead(10000))
            seen += spy.readAllStandardOutput();
        spy.kill();
        spy.waitForFinished();
        if (!seen.contains(ready))
            missing_.append(u"a running openbox"_s);
    }
    ~XSession() {
        for (QProcess* p : {&wm_, &server_}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished();
        }
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool ready() const { return missing_.isEmpty(); }
    QStringList missing() const { return missing_; }
    QString display() const { return display_; }

    // A property of a window, or of the root window for 0, as xprop prints it.
    QString property(quintptr window, const QString& name) const {
        using namespace Qt::Literals::StringLiterals;
        QProcess xprop;
        QStringList args{u"-display"_s, display_};
        args << (window ? QStringList{u"-id"_s, QString::number(window)} : QStringList{u"-root"_s});
        xprop.start(u"xprop"_s, args << name);
        xprop.waitForFinished(10000);
        return QString::fromLatin1(xprop.readAllStandardOutput()).trimmed();
    }
    // The window the window manager calls active, 0 for none.
    quintptr activeWindow() const {
        using namespace Qt::Literals::StringLiterals;
        const QString line = property(0, u"_NET_ACTIVE_WINDOW"_s);
        const qsizetype at = line.indexOf(u"# "_s);
        return at < 0 ? 0 : line.mid(at + 2).section(u',', 0, 0).toULongLong(nullptr, 16);
    }

private:
    QStringList missing_;
    QString display_;
    QProcess server_, wm_;
};
