/*
 * Shows a TrayState as a panel icon with a menu. The menu and its actions exist even without an
 * icon, so others can add to them or trigger them. Nothing here watches `state`: whoever changes
 * it calls refresh afterwards, which picks the ready-made picture and the tooltip.
 */
#include "app/chattray.h"

#include "assets/prerendered.h"

#include <QPainter>
#include <QSystemTrayIcon>

using namespace Qt::Literals::StringLiterals;

namespace {

// The program's icon, greyed while it waits and marked with a dot while a text is unread.
std::array<QIcon, 3> statePictures() {
    const QIcon program = prerendered::programIcon();
    QIcon waiting, unread;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        waiting.addPixmap(program.pixmap(size, QIcon::Disabled));
        QPixmap marked = program.pixmap(size);
        QPainter p(&marked);
        p.setRenderHint(QPainter::Antialiasing);
        // In a picture 32 wide d is 16 and the pen 2: the dot fills the bottom right quarter, and
        // the inset of 1 keeps its outline from being clipped.
        const qreal d = marked.width() * 0.5;
        p.setPen(QPen(Qt::white, qMax(1.0, d / 8)));
        p.setBrush(QColor(0xe0, 0x40, 0x20));
        p.drawEllipse(QRectF(marked.width() - d, marked.height() - d, d, d).adjusted(1, 1, -1, -1));
        p.end();
        unread.addPixmap(marked);
    }
    std::array<QIcon, 3> out;
    // The enum's values are the indexes that refresh and picture use.
    out[int(TrayState::State::Waiting)] = waiting;
    out[int(TrayState::State::Connected)] = program;
    out[int(TrayState::State::Unread)] = unread;
    return out;
}

} // namespace

ChatTray::ChatTray(Actions actions, bool withIcon, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), pictures_(statePictures()) {
    show_ = menu_.addAction(u"Показать"_s);
    files_ = menu_.addAction(u"Обмен файлами"_s);
    menu_.addSeparator();
    quit_ = menu_.addAction(u"Выход"_s);
    connect(show_, &QAction::triggered, this, [this] {
        if (actions_.show)
            actions_.show();
    });
    connect(files_, &QAction::triggered, this, [this] {
        if (actions_.files)
            actions_.files();
    });
    connect(quit_, &QAction::triggered, this, [this] {
        if (actions_.quit)
            actions_.quit();
    });
    if (withIcon) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        icon_->setContextMenu(&menu_);
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // A click goes through the menu's action, so both take one path; other
                    // reasons, such as a right click, are left to the menu.
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        show_->trigger();
                });
    }
    // The picture is set before the icon is shown, so it never appears empty.
    refresh();
    if (icon_)
        icon_->show();
}

ChatTray::~ChatTray() {
    // The icon goes before the menu it shows.
    icon_.reset();
}

void ChatTray::refresh() {
    if (!icon_)
        return;
    icon_->setIcon(pictures_[int(state.state())]);
    icon_->setToolTip(state.toolTip());
}
