#include "core/desktop.h"

#include <QCursor>
#include <QDesktopServices>
#include <QUrl>

QPoint QtDesktop::cursorPos() const {
    return QCursor::pos();
}

void QtDesktop::setCursorPos(QPoint pos) {
    QCursor::setPos(pos);
}

bool QtDesktop::openDocument(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
