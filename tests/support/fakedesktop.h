// A Desktop double: a screen and a pointer the test sets, and a record of what was drawn,
// moved, opened, notified or marked.
#pragma once

#include "core/desktop.h"

#include <QApplication>
#include <QList>
#include <QStringList>

class FakeDesktop final : public Desktop {
public:
    struct Notice {
        QString title, body;
        bool operator==(const Notice&) const = default;
    };
    struct Drawing {
        QPixmap picture;
        QList<QPoint> places;
    };

    QSize screen{1024, 768};
    QList<Drawing> drawings;
    QPoint pointer;
    QList<QPoint> moves;
    QStringList opened;
    bool openSucceeds = true;
    QList<Notice> notices;
    QList<NoticeAction> actions; // the button of each notice, in the same order
    QList<QWidget*> alerts;      // the windows marked as wanting attention, in order
    // Where a real window manager looks on, the marks go to it as well.
    bool alertsReachTheWindowSystem = false;

    QSize screenSize() const override { return screen; }
    void drawOnScreen(const QPixmap& picture, const QList<QPoint>& places) override {
        drawings.append({picture, places});
    }
    QPoint cursorPos() const override { return pointer; }
    void setCursorPos(QPoint pos) override {
        pointer = pos;
        moves.append(pos);
    }
    bool openDocument(const QString& path) override {
        opened.append(path);
        return openSucceeds;
    }
    using Desktop::notify;
    void notify(const QString& title, const QString& body, const NoticeAction& action) override {
        notices.append({title, body});
        actions.append(action);
    }
    void alert(QWidget* window) override {
        alerts.append(window);
        if (alertsReachTheWindowSystem)
            QApplication::alert(window);
    }
};
