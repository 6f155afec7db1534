// Whether an arrow key is held down, fed by event filters on one window and its children.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

class KeyState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Keys pressed in `window` or any of its children, present or added later, count. The
    // filters sit on that window alone, so two copies in one process keep their own keys.
    void watch(QWidget* window);
    bool isDown(int key) const { return down_.contains(key); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QObject* widget);

    QPointer<QWidget> window_;
    QSet<int> down_;
};
