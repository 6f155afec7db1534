// Whether an arrow key is held down, fed by an event filter on the copy's windows.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

class KeyState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Keys pressed in `window` or any of its children count.
    void watch(QWidget* window);
    bool isDown(int key) const { return down_.contains(key); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QSet<int> down_;
};
