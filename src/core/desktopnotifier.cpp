#include "core/desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {}

void DesktopNotifier::notify(const QString& title, const QString& body) {
    if (!bus_.isConnected())
        return;
    Notice notice{title, body};
    // A peer that sends without pause must not queue a call per text.
    if (inFlight_) {
        next_ = std::move(notice);
        return;
    }
    post(notice);
}

void DesktopNotifier::post(const Notice& notice) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                       QString::fromLatin1(Service), u"Notify"_s);
    // The installed menu entry and icon carry this name; the service finds both by it.
    const QString entry = u"org.tolchat.tolchat"_s;
    const QVariantMap hints{{u"desktop-entry"_s, entry}, {u"category"_s, u"im.received"_s}};
    // Services that read markup in the body would take the peer's "<" and "&" for it.
    call << u"Tolchat"_s << shownId_ << entry << notice.title << notice.body.toHtmlEscaped()
         << QStringList() << hints << -1;
    inFlight_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::replied);
}

void DesktopNotifier::replied(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    // With no service the notice is lost; the next one tries again, since a service may
    // start at any time.
    if (reply.isValid())
        shownId_ = reply.value();
    inFlight_ = false;
    if (next_) {
        const Notice notice = *std::exchange(next_, std::nullopt);
        post(notice);
    }
}
