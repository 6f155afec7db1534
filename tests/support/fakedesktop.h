// A Desktop double: a pointer the test places, and a record of what was opened or moved.
#pragma once

#include "core/desktop.h"

#include <QList>
#include <QStringList>

class FakeDesktop final : public Desktop {
public:
    QPoint pointer;
    QList<QPoint> moves;
    QStringList opened;
    bool openSucceeds = true;

    QPoint cursorPos() const override { return pointer; }
    void setCursorPos(QPoint pos) override {
        pointer = pos;
        moves.append(pos);
    }
    bool openDocument(const QString& path) override {
        opened.append(path);
        return openSucceeds;
    }
};
