#include "core/desktop.h"

#include "core/desktopnotifier.h"
#include "core/screenoverlay.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int QueryTimeoutMs = 5000;

} // namespace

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
    // xdg-open reports success as soon as it starts, also where it finds nothing to open the
    // file with (a stock desktop has no program for RTF), so ask the desktop first.
    return hasProgramFor(path) && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool QtDesktop::hasProgramFor(const QString& path) const {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    if (!type.isValid() || type.isDefault())
        return true; // a type the system does not know: only opening it tells
    QStringList names{type.name()};
    names += type.aliases();
    for (const QString& name : names) {
        QProcess query;
        query.start(u"xdg-mime"_s, {u"query"_s, u"default"_s, name});
        if (!query.waitForStarted() || !query.waitForFinished(QueryTimeoutMs))
            return true;
        if (!query.readAllStandardOutput().trimmed().isEmpty())
            return true;
    }
    return false;
}

void QtDesktop::notify(const QString& title, const QString& body, const NoticeAction& action) {
    // Not at start: most runs never need the bus.
    if (!notifier_)
        notifier_ = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus());
    notifier_->notify(title, body, action.label, action.run);
}

void QtDesktop::alert(QWidget* window) {
    // Until the user comes to the window; the window system clears the mark then.
    QApplication::alert(window);
}
