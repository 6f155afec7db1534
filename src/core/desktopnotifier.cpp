#include "core/desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    if (!bus_.isConnected())
        return;
    const QString service = QString::fromLatin1(Service);
    const QString path = QString::fromLatin1(Path);
    bus_.connect(service, path, service, u"ActionInvoked"_s, this,
                 SLOT(ActionInvoked(uint, QString)));
    bus_.connect(service, path, service, u"NotificationClosed"_s, this,
                 SLOT(NotificationClosed(uint, uint)));
}

void DesktopNotifier::notify(const QString& title, const QString& body, const QString& actionLabel,
                             std::function<void()> action) {
    if (!bus_.isConnected())
        return;
    Notice notice{title, body, actionLabel, std::move(action)};
    // A peer that sends without pause must not queue a call per text.
    if (inFlight_) {
        next_ = std::move(notice);
        return;
    }
    if (!hasActions_)
        askCapabilities(notice);
    else
        post(notice);
}

void DesktopNotifier::askCapabilities(const Notice& notice) {
    const QString service = QString::fromLatin1(Service);
    const QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(Path),
                                                             service, u"GetCapabilities"_s);
    inFlight_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notice](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QStringList> reply = *w;
                // Without an answer the service is not there; the next notice asks again.
                if (!reply.isValid()) {
                    inFlight_ = false;
                    sendNext();
                    return;
                }
                hasActions_ = reply.value().contains(u"actions"_s);
                post(notice);
            });
}

void DesktopNotifier::post(const Notice& notice) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                       QString::fromLatin1(Service), u"Notify"_s);
    // The installed menu entry and icon carry this name; the service finds both by it.
    const QString entry = u"org.tolchat.tolchat"_s;
    const QVariantMap hints{{u"desktop-entry"_s, entry}, {u"category"_s, u"im.received"_s}};
    QStringList actions;
    const bool button =
        hasActions_.value_or(false) && !notice.actionLabel.isEmpty() && notice.action;
    if (button)
        actions << QString::fromLatin1(ActionKey) << notice.actionLabel;
    // Services that read markup in the body would take the peer's "<" and "&" for it.
    call << u"Tolchat"_s << shownId_ << entry << notice.title << notice.body.toHtmlEscaped()
         << actions << hints << -1;
    inFlight_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notice, button](QDBusPendingCallWatcher* w) {
                replied(w, button ? notice : Notice{});
            });
}

void DesktopNotifier::replied(QDBusPendingCallWatcher* watcher, const Notice& notice) {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    // With no service the notice is lost; the next one tries again, since a service may
    // start at any time.
    if (reply.isValid()) {
        shownId_ = reply.value();
        // The notice replaces the one before under the same id, and so does its button.
        if (notice.action)
            actions_.insert(shownId_, notice.action);
        else
            actions_.remove(shownId_);
    } else {
        hasActions_.reset(); // another service may answer the next one
    }
    inFlight_ = false;
    sendNext();
}

void DesktopNotifier::sendNext() {
    if (next_) {
        const Notice notice = *std::exchange(next_, std::nullopt);
        notify(notice.title, notice.body, notice.actionLabel, notice.action);
    }
}

void DesktopNotifier::ActionInvoked(uint id, const QString& key) {
    if (key != QString::fromLatin1(ActionKey))
        return;
    const auto found = actions_.constFind(id);
    if (found == actions_.constEnd())
        return;
    // Copied: what it runs may show a notice and so change the list.
    const std::function<void()> run = found.value();
    run();
}

void DesktopNotifier::NotificationClosed(uint id, uint) {
    actions_.remove(id);
    // A notice that is gone is not replaced: the next one is new.
    if (id == shownId_)
        shownId_ = 0;
}
