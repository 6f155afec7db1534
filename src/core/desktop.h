// The desktop outside the program's windows: the screen, the mouse pointer, opening documents
// and notices.
#pragma once

#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class DesktopNotifier;
class QWidget;
class ScreenOverlay;

// A button on a notice: its caption, and what a click on it does. The click is the user's own,
// so what it brings up may take the keyboard.
struct NoticeAction {
    QString label;
    std::function<void()> run;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // The primary screen, in pixels.
    virtual QSize screenSize() const = 0;
    // Draws `picture` with its top left corner at each of `places` on the primary screen, over
    // every window, in place of the drawing still shown. Nothing keeps the drawing: it goes
    // by itself after a few seconds, and the mouse reaches whatever lies beneath it all the
    // while.
    virtual void drawOnScreen(const QPixmap& picture, const QList<QPoint>& places) = 0;
    virtual QPoint cursorPos() const = 0;
    // Where the platform lets no program move the pointer, nothing happens.
    virtual void setCursorPos(QPoint pos) = 0;
    // Opens a document with the desktop's default program; false when that failed or the
    // desktop has no program for the document's type.
    virtual bool openDocument(const QString& path) = 0;
    // Shows a short notice outside the program's windows, in place of the one this copy
    // showed before. Where the desktop shows no notices, nothing happens; where its notices
    // have no buttons, the notice comes without `action`.
    virtual void notify(const QString& title, const QString& body, const NoticeAction& action) = 0;
    void notify(const QString& title, const QString& body) { notify(title, body, {}); }
    // Marks `window` as wanting the user's attention (the taskbar entry flashes, the window
    // manager calls it urgent) without giving it the keyboard.
    virtual void alert(QWidget* window) = 0;
};

class QtDesktop final : public Desktop {
public:
    // How long a drawing stays on the screen.
    int drawingLifetimeMs = 5000;

    QtDesktop();
    ~QtDesktop() override;

    QSize screenSize() const override;
    void drawOnScreen(const QPixmap& picture, const QList<QPoint>& places) override;
    QPoint cursorPos() const override;
    void setCursorPos(QPoint pos) override;
    bool openDocument(const QString& path) override;
    // Whether the desktop names a default program for the type of the file at `path`.
    // Where that cannot be asked, true: the desktop then decides when it opens the file.
    bool hasProgramFor(const QString& path) const;
    // Through the session bus's notification service, found at the first notice.
    void notify(const QString& title, const QString& body, const NoticeAction& action) override;
    void alert(QWidget* window) override;

private:
    std::unique_ptr<DesktopNotifier> notifier_;
    // The drawing on the screen, which deletes itself when its time is up. There is only
    // ever one: each is the screen's size, and a peer can send pictures as fast as it likes.
    QPointer<ScreenOverlay> overlay_;
};
