// The pranks of one copy: the picture panel's sends and what the peer's prank commands do here.
#pragma once

#include "core/desktop.h"
#include "core/dialogs.h"
#include "core/guard.h"
#include "core/threadedtimer.h"
#include "pranks/picturelist.h"

#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <array>
#include <functional>

class QAbstractButton;
class QLabel;
class NumberField;

class Pranks : public QObject {
    Q_OBJECT
public:
    // Writes one text to the control link, as the main window's send rule chooses the socket;
    // throws Error when that socket has no connection to the chat peer.
    using Send = std::function<void(const QString&)>;
    // Whether the phrase list holds the phrase, letter case ignored.
    using HasPhrase = std::function<bool(const QString&)>;

    struct View {
        QWidget* ChatForm = nullptr; // takes the picture cursor
        // The controls placed directly on the window, which take its cursor too.
        QList<QWidget*> controls;
        std::array<QAbstractButton*, 9> buttons{}; // j1 .. j9
        NumberField* s = nullptr;                  // the picture's number
        QLabel* prv = nullptr;                     // its preview
    };

    // Binds the buttons' clicks and the field's changes to the handlers below, each run under
    // `guard`, and the shake ticks to ShiveringTimer.
    Pranks(const View& view, Guard& guard, Dialogs& dialogs, Desktop& desktop, Send send,
           HasPhrase hasPhrase, QObject* parent = nullptr);

    // j1Click .. j9Click: "~" and the button's number, then the field's value as it stands.
    void jClick(int number);
    // The icon form of the field's picture in the preview; Error for a number outside the
    // list, with the preview left as it was.
    void sChange();

    // While the phrase list holds "NoJokes", the picture and cursor pranks are refused.
    bool pranksRefused() const;
    // A number from 0 up to, not including, `range`, from the copy's one generator.
    int random(int range);
    // The picture, 101 times at random over the screen; only this seeds the generator.
    void DrawOnScreen(int index);
    // The picture as the mouse cursor of the window and its controls, replacing the last one.
    void ChangeCursor(int index);
    void toggleShivering();
    // One shake: the pointer one pixel along the diagonal, the other way each time.
    void ShiveringTimer();

    PictureList glst;
    ThreadedTimer Shivering;
    // +1 or -1; the window sets it to 1 whenever it is shown.
    int ShakeStep = 1;
    // From a fixed state at start, so until the first scatter the random pictures of one run
    // repeat in the next.
    QRandomGenerator randomGenerator;
    // The time of day in milliseconds, which seeds the generator at every scatter.
    std::function<quint32()> timeOfDay;

private:
    View view_;
    Dialogs& dialogs_;
    Desktop& desktop_;
    Send send_;
    HasPhrase hasPhrase_;
};
