// Shows notices through the desktop's notification service on a D-Bus bus.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

class QDBusPendingCallWatcher;

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr auto Service = "org.freedesktop.Notifications";
    static constexpr auto Path = "/org/freedesktop/Notifications";

    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Shows `title` and `body` in place of the last notice this notifier showed. Without a
    // bus or a service on it nothing shows and nothing is said. One call at a time goes to
    // the service; notices asked for meanwhile wait, and only the newest of them is sent.
    void notify(const QString& title, const QString& body);
    // True while a call to the service has not been answered.
    bool isWaiting() const { return inFlight_; }

private:
    struct Notice {
        QString title, body;
    };
    void post(const Notice& notice);
    void replied(QDBusPendingCallWatcher* watcher);

    QDBusConnection bus_;
    uint shownId_ = 0; // the service's id of the notice on screen; 0 for none
    bool inFlight_ = false;
    std::optional<Notice> next_;
};
