// Shows notices through the desktop's notification service on a D-Bus bus.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr auto Service = "org.freedesktop.Notifications";
    static constexpr auto Path = "/org/freedesktop/Notifications";
    // The key of the one button a notice may carry.
    static constexpr auto ActionKey = "tolchat-action";

    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Shows `title` and `body` in place of the last notice this notifier showed. Without a
    // bus or a service on it nothing shows and nothing is said. One call at a time goes to
    // the service; notices asked for meanwhile wait, and only the newest of them is sent.
    // With `actionLabel`, the notice has a button that runs `action` when clicked, where the
    // service puts buttons on notices at all (asked once, before the first notice).
    void notify(const QString& title, const QString& body, const QString& actionLabel = {},
                std::function<void()> action = {});
    // True while a call to the service has not been answered.
    bool isWaiting() const { return inFlight_; }
    // The notices on the screen whose button still runs something.
    qsizetype actionsKept() const { return actions_.size(); }

private slots:
    void ActionInvoked(uint id, const QString& key);
    void NotificationClosed(uint id, uint reason);

private:
    struct Notice {
        QString title, body, actionLabel;
        std::function<void()> action;
    };
    void post(const Notice& notice);
    void askCapabilities(const Notice& notice);
    void replied(QDBusPendingCallWatcher* watcher, const Notice& notice);
    void sendNext();

    QDBusConnection bus_;
    uint shownId_ = 0; // the service's id of the notice on screen; 0 for none
    bool inFlight_ = false;
    std::optional<bool> hasActions_; // what the service said; unknown until it answers
    std::optional<Notice> next_;
    QHash<uint, std::function<void()>> actions_;
};
