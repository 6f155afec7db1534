#include "games/sticksgame.h"

#include "core/error.h"
#include "core/speedbutton.h"

#include <QLabel>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int TakesPerTurn = 3;
} // namespace

SticksGame::SticksGame(const SticksView& view, Guard& guard, Dialogs& dialogs, Send send,
                       std::function<void()> resetBallSteps, QObject* parent)
    : QObject(parent), view_(view), dialogs_(dialogs), send_(std::move(send)),
      resetBallSteps_(std::move(resetBallSteps)) {
    // Bound once here rather than at every reset: the binding never changes, and Qt would
    // pile up a second connection at each reset.
    connect(view_.Startbtn, &SpeedButton::clicked, this,
            guard.wrap([this](bool) { StartbtnClick(); }));
    connect(view_.OKBtn, &SpeedButton::clicked, this, guard.wrap([this](bool) { OKBtnClick(); }));
    for (SpeedButton* stick : view_.StickButtons)
        connect(stick, &SpeedButton::clicked, this,
                guard.wrap([this, stick](bool) { BtnClick(stick); }));
    // A stick shows only a picture; a screen reader counts them out.
    for (size_t i = 0; i < view_.StickButtons.size(); ++i)
        view_.StickButtons[i]->setAccessibleName(u"Палочка %1"_s.arg(i + 1));
}

void SticksGame::reset() {
    takenCount_ = 0;
    view_.OKBtn->setEnabled(false);
    if (resetBallSteps_)
        resetBallSteps_();
    // A pressed stick can only be released while its group allows all up.
    for (SpeedButton* stick : view_.StickButtons)
        stick->setAllowAllUp(true);
    for (SpeedButton* stick : view_.StickButtons)
        stick->setLatched(false);
    for (SpeedButton* stick : view_.StickButtons)
        stick->setAllowAllUp(false);
    tags_.fill(Mark::None);
    setSticksEnabled(false);
    for (SpeedButton* stick : view_.StickButtons)
        stick->setGlyph(view_.stickPicture);
    view_.Label3->lower();
}

void SticksGame::StartbtnClick() {
    send_(u"@IsStarted"_s);
    view_.Startbtn->setEnabled(false);
    view_.OKBtn->setEnabled(true);
    setSticksEnabled(true);
    for (SpeedButton* stick : view_.StickButtons)
        stick->setLatched(false); // releases nothing: a pressed stick stays pressed
    view_.Label3->lower();
}

void SticksGame::BtnClick(SpeedButton* sender) {
    const int n = indexOf(sender);
    // A stick that was pressed before this take, by this player or by the peer, counts for
    // nothing: otherwise a click on the peer's stick would pass a turn without a take.
    if (n < 0 || tags_[n] != Mark::None)
        return;
    tags_[n] = Mark::Mine;
    sender->setGlyph(view_.takenPicture);
    ++takenCount_;

    if (sticks::pressedCount(board()) == sticks::StickCount) {
        // The last stick: this player loses. No board goes out for this take.
        send_(u"@Victory"_s);
        dialogs_.plainMessage(u"Вы проиграли!"_s);
        reset();
        view_.Startbtn->setEnabled(true);
        return;
    }
    if (takenCount_ == TakesPerTurn)
        endTurn();
}

void SticksGame::OKBtnClick() {
    if (takenCount_ <= 0)
        return;
    endTurn();
}

void SticksGame::endTurn() {
    send_(sticks::encodeBoard(board()));
    setSticksEnabled(false); // they keep their pressed states and pictures
    view_.OKBtn->setEnabled(false);
    takenCount_ = 0;
}

void SticksGame::ReceiveVictory() {
    dialogs_.plainMessage(u"Победа!"_s);
    reset();
    view_.Startbtn->setEnabled(true);
}

void SticksGame::ReceiveBoard(const QString& message) {
    // Checked whole before any stick changes, so a bad message leaves the board as it was.
    const sticks::Board received = sticks::decodeBoard(message);
    // The take of the last stick sends the victory, never a board. A board that leaves no
    // stick on the table would give this side a turn in which no take can count.
    sticks::Board after = board();
    for (int n = 0; n < sticks::StickCount; ++n)
        after[n] = after[n] || received[n];
    if (sticks::pressedCount(after) == sticks::StickCount)
        throw Error(u"Неверный ход в палочки: на столе не осталось ни одной палочки"_s);
    for (int n = 0; n < sticks::StickCount; ++n)
        if (received[n])
            view_.StickButtons[n]->setLatched(true); // a "0" cannot release a pressed stick
    setSticksEnabled(true);
    for (int n = 0; n < sticks::StickCount; ++n) {
        SpeedButton* stick = view_.StickButtons[n];
        if (!stick->isLatched())
            continue;
        stick->setGlyph(view_.takenPicture);
        if (tags_[n] == Mark::None)
            tags_[n] = Mark::Peers;
    }
    view_.OKBtn->setEnabled(true);
}

void SticksGame::ReceiveIsStarted() {
    setSticksEnabled(false);
    view_.OKBtn->setEnabled(false);
    view_.Startbtn->setEnabled(false);
}

void SticksGame::setSticksEnabled(bool on) {
    for (SpeedButton* stick : view_.StickButtons)
        stick->setEnabled(on);
}

sticks::Board SticksGame::board() const {
    sticks::Board b{};
    for (int n = 0; n < sticks::StickCount; ++n)
        b[n] = view_.StickButtons[n]->isLatched();
    return b;
}

int SticksGame::indexOf(const SpeedButton* stick) const {
    for (int n = 0; n < sticks::StickCount; ++n)
        if (view_.StickButtons[n] == stick)
            return n;
    return -1;
}
