#include "core/desktop.h"

#include "core/desktopnotifier.h"
#include "core/screenoverlay.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

QtDesktop::QtDesktop() = default;

QtDesktop::~QtDesktop() {
    for (const QPointer<ScreenOverlay>& o : overlays_)
        delete o.data();
}

QSize QtDesktop::screenSize() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

void QtDesktop::drawOnScreen(const QPixmap& picture, const QList<QPoint>& places) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QImage drawing(screen->geometry().size(), QImage::Format_ARGB32_Premultiplied);
    drawing.fill(Qt::transparent);
    {
        QPainter painter(&drawing);
        for (QPoint at : places)
            painter.drawPixmap(at, picture);
    }
    overlays_.removeAll(nullptr);
    overlays_.append(new ScreenOverlay(*screen, drawing, drawingLifetimeMs));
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

void QtDesktop::alert(QWidget* window) {
    // Until the user comes to the window; the window system clears the mark then.
    QApplication::alert(window);
}
