// The copy's icon in the desktop's panel: its state at a glance and a menu to reach it.
#pragma once

#include "app/traystate.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QSystemTrayIcon;

class ChatTray : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> show;  // "Показать", and a click on the icon
        std::function<void()> files; // "Обмен файлами"
        std::function<void()> quit;  // "Выход"
    };
    // `withIcon`: whether the desktop has a panel to put the icon in; without one the state is
    // still kept, and nothing shows it.
    ChatTray(Actions actions, bool withIcon, QObject* parent = nullptr);
    ~ChatTray() override;

    TrayState state;
    // Shows what `state` says now.
    void refresh();

    QMenu* menu() { return &menu_; }
    QAction* showAction() const { return show_; }
    QAction* filesAction() const { return files_; }
    QAction* quitAction() const { return quit_; }
    // The panel's icon; null where the desktop has no panel for it.
    QSystemTrayIcon* icon() const { return icon_.get(); }
    // The picture for each state, as the icon shows it.
    QIcon picture(TrayState::State s) const { return pictures_[int(s)]; }

private:
    Actions actions_;
    QMenu menu_;
    QAction* show_;
    QAction* files_;
    QAction* quit_;
    std::array<QIcon, 3> pictures_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};
