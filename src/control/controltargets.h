// Everything a control message can act on, handed to the dispatch by the copy that owns it.
#pragma once

#include <QString>

class ControlTargets {
public:
    virtual ~ControlTargets() = default;

    // The sticks game.
    virtual void sticksVictory() = 0;
    virtual void sticksBoard(const QString& message) = 0;
    virtual void sticksStarted() = 0;

    // The pranks. True while this user refuses the picture and cursor pranks.
    virtual bool pranksRefused() = 0;
    // The copy's one random generator: a number from 0 up to, not including, `range`.
    virtual int random(int range) = 0;
    virtual void DrawOnScreen(int index) = 0;
    virtual void ChangeCursor(int index) = 0;
    virtual void toggleShivering() = 0;

    // The file window's progress reports and its notice of a broken send.
    virtual void GetFileRCV(const QString& text) = 0;
};
