#include "control/controldispatch.h"

#include "control/controlmessage.h"

namespace {

// Pictures 0 to 7 are drawn at random; the last one of the list only by its number.
constexpr int RandomPictures = 8;

int chosenPicture(QChar c, ControlTargets& targets) {
    if (c.isNull())
        return targets.random(RandomPictures);
    return pictureIndex(c);
}

} // namespace

void DispatchControlMessage(const QString& text, ControlTargets& targets) {
    const ControlMessage m = classifyControlMessage(text);
    using Kind = ControlMessage::Kind;
    switch (m.kind) {
    case Kind::Ignored:
        return;
    case Kind::Victory:
        targets.sticksVictory();
        return;
    case Kind::Board:
        targets.sticksBoard(text);
        return;
    case Kind::Started:
        targets.sticksStarted();
        return;
    case Kind::Picture:
        if (!targets.pranksRefused())
            targets.DrawOnScreen(chosenPicture(m.pictureChar, targets));
        return;
    case Kind::Cursor:
        if (!targets.pranksRefused())
            targets.ChangeCursor(chosenPicture(m.pictureChar, targets));
        return;
    case Kind::Shake:
        targets.toggleShivering();
        return;
    case Kind::FileReport:
        targets.GetFileRCV(text);
        return;
    }
}
