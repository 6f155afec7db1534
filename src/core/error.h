// The one exception type the program's handlers throw; its text goes to the general error box.
#pragma once

#include <QString>
#include <exception>

class Error : public std::exception {
public:
    explicit Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A listener could not open because something else holds its port (often a copy of the
// program already running); the text is as for any error, the port is for advice.
class PortBusyError : public Error {
public:
    PortBusyError(QString message, int port) : Error(std::move(message)), port_(port) {}
    int port() const { return port_; }

private:
    int port_;
};

// The text of the general error box: a full stop is added when the last character sorts
// after "." (so "Ошибка" gets one, "Ошибка!" and "Ошибка." do not).
QString errorBoxText(const QString& message);

// The error box's text for a busy port: the error as it stands, then one line that says what
// to do. Where "Сменить порт" moves the port (`movable`), the line names it too.
QString busyPortText(const PortBusyError& e, bool movable);
