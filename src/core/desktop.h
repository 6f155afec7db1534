// The desktop outside the program's windows: the mouse pointer and opening documents.
#pragma once

#include <QPoint>
#include <QString>

class Desktop {
public:
    virtual ~Desktop() = default;
    virtual QPoint cursorPos() const = 0;
    virtual void setCursorPos(QPoint pos) = 0;
    // Opens a document with the desktop's default program; false when that failed.
    virtual bool openDocument(const QString& path) = 0;
};

class QtDesktop final : public Desktop {
public:
    QPoint cursorPos() const override;
    void setCursorPos(QPoint pos) override;
    bool openDocument(const QString& path) override;
};
