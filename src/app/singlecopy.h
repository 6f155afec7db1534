// One running copy per user and address: a second start hands over to the copy already running.
#pragma once

#include <QHostAddress>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

class SingleCopy : public QObject {
    Q_OBJECT
public:
    // The local socket of the copies `user` starts on `address` (null: every address), in
    // `folder` (the user's runtime folder).
    static QString socketPath(const QString& folder, const QString& user,
                              const QHostAddress& address);
    // The name of the user this process runs as.
    static QString userName();

    explicit SingleCopy(QString path, QObject* parent = nullptr);

    // Asks the copy that listens at the path to come to the front. True once it has answered
    // that it did; false when no copy listens there (a file left by one that crashed counts
    // as none) or the one there does not answer.
    bool askRunningCopy();
    // Listens at the path for later starts, taking over a file left by a copy that crashed.
    // Call after askRunningCopy() found no copy; false when the path cannot be had.
    bool claim();

    // Runs when a later start asks this copy to come to the front.
    std::function<void()> onRequest;

    static constexpr int AnswerTimeoutMs = 5000;

private:
    void takeRequest();

    QString path_;
    QLocalServer server_;
    bool stale_ = false; // askRunningCopy() found a socket file that no copy listens on
};
