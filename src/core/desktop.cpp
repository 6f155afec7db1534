#include "core/desktop.h"

#include "core/desktopnotifier.h"
#include "core/screenoverlay.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

QtDesktop::QtDesktop() = default;

QtDesktop::~QtDesktop() {
    delete overlay_.data();
}

QSize QtDesktop::screenSize() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

void QtDesktop::drawOnScreen(const QPixmap& picture, const QList<QPoint>& places) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // One left on a screen that is no longer the primary one, or no longer its size, goes
    // (later: this may run inside its own handlers).
    if (overlay_ && (overlay_->screen() != screen || overlay_->geometry() != screen->geometry()))
        overlay_->close();
    // One that has closed is only waiting to be deleted.
    if (!overlay_ || !overlay_->isVisible())
        overlay_ = new ScreenOverlay(*screen);
    overlay_->draw(picture, places, drawingLifetimeMs);
}

QPoint QtDesktop::cursorPos() const {
    return QCursor::pos();
}

void QtDesktop::setCursorPos(QPoint pos) {
    // Wayland lets no program move the pointer; Qt would only complain at every move.
    if (QGuiApplication::platformName().startsWith(u"wayland"_s))
        return;
    QCursor::setPos(pos);
}

bool QtDesktop::openDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtDesktop::notify(const QString& title, const QString& body) {
    // Not at start: most runs never need the bus.
    if (!notifier_)
        notifier_ = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus());
    notifier_->notify(title, body);
}
