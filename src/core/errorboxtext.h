// What the one general error box shows: its first error and those raised while it stands.
#pragma once

#include <QString>
#include <QStringList>

class ErrorBoxText {
public:
    // Further errors listed one a line; those beyond are only counted.
    static constexpr int MaxListed = 5;
    // A listed error longer than this is cut, so that no error can stretch the box.
    static constexpr int MaxLineLength = 200;

    explicit ErrorBoxText(const QString& first);

    void add(const QString& message);
    QString text() const;

private:
    QString first_;
    QStringList listed_;
    qint64 unlisted_ = 0;
};
