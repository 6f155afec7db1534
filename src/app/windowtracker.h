// Remembers which of a copy's windows was active last, so that a received text can bring it
// forward.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

class WindowTracker : public QObject {
    Q_OBJECT
public:
    explicit WindowTracker(QObject* parent = nullptr);

    // The first window watched counts as the last active one until another is activated.
    void watch(QWidget* window);
    // Raises and activates the last active window, if it is visible and enabled.
    void bringToFront();
    // Whether the user works in one of the watched windows or in a box one of them opened.
    bool holdsActiveWindow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> last_;
    QList<QPointer<QWidget>> watched_;
};
