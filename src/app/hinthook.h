// Shows every hint of the program wrapped at 300 pixels, in all windows of the copy.
#pragma once

#include <QObject>

class HintHook : public QObject {
    Q_OBJECT
public:
    // The widest a hint's text runs before it wraps; the text itself is never changed.
    static constexpr int MaxWidth = 300;
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
