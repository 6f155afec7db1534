// Remembers which of a copy's windows was active last, and brings a window forward when
// something arrives from the peer without taking the keyboard from another program.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class Desktop;
class QWidget;

class WindowTracker : public QObject {
    Q_OBJECT
public:
    explicit WindowTracker(Desktop& desktop, QObject* parent = nullptr);

    // The first window watched counts as the last active one until another is activated.
    void watch(QWidget* window);
    // The last active window, if it is visible and enabled: raised and activated while the
    // user works in the copy (raised only while a box of it is active), otherwise only
    // marked as wanting attention.
    void bringToFront();
    // Shows `window` and brings it forward by the same rule; shown while the user is in
    // another program, it is marked and leaves the keyboard where it is.
    void bringUp(QWidget* window);
    // Whether the user works in one of the watched windows or in a box one of them opened.
    bool holdsActiveWindow() const;
    // The user asked for `window` (the panel's menu, a second start, a notice's button): it is
    // shown, raised and given the keyboard.
    static void present(QWidget* window);

signals:
    // A watched window has become the active one.
    void activated(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Desktop& desktop_;
    QPointer<QWidget> last_;
    QList<QPointer<QWidget>> watched_;
};
