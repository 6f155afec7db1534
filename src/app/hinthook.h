// Shows every hint of the program wrapped at 300 pixels, in all windows of the copy.
#pragma once

#include <QObject>

class HintHook : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxWidth = 300;
    using QObject::QObject;

    // `text` broken into lines no wider than `maxWidth` pixels in the hint font.
    static QString wrap(const QString& text, int maxWidth);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
