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

// The text of the general error box: a full stop is added when the last character sorts
// after "." (so "Ошибка" gets one, "Ошибка!" and "Ошибка." do not).
QString errorBoxText(const QString& message);
