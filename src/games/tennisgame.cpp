#include "games/tennisgame.h"

#include "core/speedbutton.h"
#include "games/tennisframe.h"

#include <QLabel>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString StartCommand = u"StartTennis"_s;
const QString StopCommand = u"StopTennis"_s;

constexpr int TickMs = 25;
// A box opened for one read (a bad frame's error) keeps the message loop turning, and the
// next read is handled inside it. A peer that keeps sending bad frames must not nest the
// boxes until the stack runs out; a real game never comes near this depth.
constexpr int MaxNestedReads = 32;
// The peer's numbers are drawn as they come, only kept where a widget's geometry cannot
// overflow.
constexpr int Far = 100000;

int shown(int place) {
    return std::clamp(place, -Far, Far);
}

// A score label grows to the right with its number, so that 10 and more show whole.
void showScore(QLabel* label, const QString& score) {
    label->setText(score);
    label->adjustSize();
}

} // namespace

TennisGame::TennisGame(const TennisView& view, Guard& guard, const KeyState& keys, Send send,
                       QObject* parent)
    : QObject(parent), Timer1(guard, TickMs, this), view_(view), guard_(guard), keys_(keys),
      send_(std::move(send)) {
    Timer1.onTimer = [this] { Timer1Timer(); };
    connect(view_.ST, &SpeedButton::clicked, this, guard.wrap([this](bool) { STClick(); }));
    connect(view_.SToT, &SpeedButton::clicked, this, guard.wrap([this](bool) { SToTClick(); }));
}

void TennisGame::StartTennis() {
    tennis::resetCourt(court);
    draw();
    if (tennisHost_)
        Timer1.setEnabled(true);
}

void TennisGame::StopTennis() {
    Timer1.setEnabled(false);
}

void TennisGame::STClick() {
    zeroScores();
    if (tennisHost_)
        view_.SToT->setEnabled(true);
    send_(tennisHost_, StartCommand);
    StartTennis();
}

void TennisGame::SToTClick() {
    send_(tennisHost_, StopCommand);
    StopTennis();
    view_.ST->setEnabled(true);
}

void TennisGame::TSSockClientConnect() {
    tennisHost_ = true;
    // A new peer starts from nothing, not from the last one's points.
    zeroScores();
}

void TennisGame::TCSockConnect() {
    zeroScores();
}

void TennisGame::TSSockClientDisconnect(bool lastConnection) {
    if (lastConnection)
        linkLost();
    else
        StopTennis();
}

void TennisGame::TCSockDisconnect() {
    linkLost();
}

void TennisGame::TCSockError(int& code) {
    guard_.dialogs().plainMessage(u"Ошибка соединениея"_s);
    code = 0;
}

void TennisGame::linkLost() {
    tennisHost_ = false;
    StopTennis();
}

void TennisGame::TCSockRead(const QString& text) {
    receive(text, &TennisGame::guestReceipt);
}

void TennisGame::TSSockClientRead(const QString& text) {
    receive(text, &TennisGame::hostReceipt);
}

void TennisGame::receive(const QString& text, void (TennisGame::*handler)(const QString&)) {
    // A read that brings no text is no message at all.
    if (text.isEmpty() || nestedReads_ >= MaxNestedReads)
        return;
    ++nestedReads_;
    guard_([&] { (this->*handler)(text); });
    --nestedReads_;
}

void TennisGame::guestReceipt(const QString& text) {
    if (text == StopCommand) {
        StopTennis();
        view_.SToT->setEnabled(false);
        view_.ST->setEnabled(true);
    } else if (text == StartCommand) {
        view_.ST->setEnabled(false);
        view_.SToT->setEnabled(true);
        zeroScores();
        StartTennis();
    } else if (text.front() == tennis::ReplyMark) {
        guestFrame(text);
    }
}

void TennisGame::guestFrame(const QString& text) {
    const tennis::Frame frame = tennis::decodeFrame(text);
    // What was read before a bad line stays applied.
    tennis::apply(frame, court);
    if (frame.read > 3)
        showScore(view_.CC, frame.clientText);
    if (frame.read > 4)
        showScore(view_.SC, frame.serverText);
    if (!frame.error.isEmpty()) {
        draw();
        throw Error(frame.error);
    }
    tennis::steerGuest(court, arrows());
    draw();
    send_(false, tennis::encodeBatReply(court.Brd2Left));
}

void TennisGame::hostReceipt(const QString& text) {
    if (text == StopCommand) {
        Timer1.setEnabled(false);
        StopTennis();
        view_.SToT->setEnabled(false);
        view_.ST->setEnabled(true);
    }
    if (text == StartCommand) {
        StartTennis();
        view_.ST->setEnabled(false);
        view_.SToT->setEnabled(true);
        zeroScores();
        // Whether or not this copy counts as the host: the guest asked for a game.
        Timer1.setEnabled(true);
    }
    if (text.front() == tennis::ReplyMark) {
        court.Brd2Left = tennis::decodeBatReply(text);
        draw();
    }
}

void TennisGame::Timer1Timer() {
    switch (tennis::tick(court, arrows())) {
    case tennis::Point::Host:
        showScore(view_.SC, QString::number(court.ServerScore));
        send_(true, StartCommand);
        break;
    case tennis::Point::Guest:
        showScore(view_.CC, QString::number(court.ClientScore));
        send_(true, StartCommand);
        break;
    case tennis::Point::None:
        send_(true, tennis::encodeFrame(court));
        break;
    }
    draw();
}

void TennisGame::resetBallSteps() {
    court.BallDY = 1;
    court.BallDX = 1;
}

void TennisGame::zeroScores() {
    court.ServerScore = 0;
    court.ClientScore = 0;
    showScore(view_.CC, u"0"_s);
    showScore(view_.SC, u"0"_s);
}

tennis::Keys TennisGame::arrows() const {
    return {keys_.isDown(Qt::Key_Left), keys_.isDown(Qt::Key_Right)};
}

void TennisGame::draw() {
    view_.Brd1->move(shown(court.Brd1Left), tennis::Court::Brd1Top);
    view_.Brd2->move(shown(court.Brd2Left), tennis::Court::Brd2Top);
    view_.Ball->move(shown(court.BallLeft), shown(court.BallTop));
}
