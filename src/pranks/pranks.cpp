#include "pranks/pranks.h"

#include "core/numberfield.h"

#include <QAbstractButton>
#include <QCursor>
#include <QLabel>
#include <QTime>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int ShakeIntervalMs = 500;
constexpr int Draws = 101;
// Keeps a whole icon on the screen, whatever place is drawn.
constexpr int PictureMargin = 32;

} // namespace

Pranks::Pranks(const View& view, Guard& guard, Dialogs& dialogs, Desktop& desktop, Send send,
               HasPhrase hasPhrase, QObject* parent)
    : QObject(parent), Shivering(guard, ShakeIntervalMs, this),
      timeOfDay([] { return quint32(QTime::currentTime().msecsSinceStartOfDay()); }), view_(view),
      dialogs_(dialogs), desktop_(desktop), send_(std::move(send)),
      hasPhrase_(std::move(hasPhrase)) {
    for (int n = 1; n <= int(view_.buttons.size()); ++n)
        connect(view_.buttons.at(n - 1), &QAbstractButton::clicked, this,
                guard.wrap([this, n] { jClick(n); }));
    connect(view_.s, &NumberField::changed, this, guard.wrap([this] { sChange(); }));
    Shivering.onTimer = [this] { ShiveringTimer(); };
}

void Pranks::jClick(int number) {
    send_(u"~%1%2"_s.arg(number).arg(view_.s->value()));
}

void Pranks::sChange() {
    const PictureList::Item& item = glst.item(view_.s->value());
    view_.prv->setPixmap(item.icon.isNull() ? QPixmap() : item.icon.pixmap(item.picture.size()));
}

bool Pranks::pranksRefused() const {
    return hasPhrase_(u"NoJokes"_s);
}

int Pranks::random(int range) {
    return range > 0 ? int(randomGenerator.bounded(range)) : 0;
}

void Pranks::DrawOnScreen(int index) {
    const QSize screen = desktop_.screenSize();
    randomGenerator.seed(timeOfDay());
    const QPixmap picture = glst.item(index).picture;
    QList<QPoint> places;
    places.reserve(Draws);
    for (int n = 0; n < Draws; ++n) {
        const int y = random(screen.height() - PictureMargin);
        const int x = random(screen.width() - PictureMargin);
        places.append({x, y});
    }
    desktop_.drawOnScreen(picture, places);
}

void Pranks::ChangeCursor(int index) {
    const PictureList::Item& item = glst.item(index);
    if (item.icon.isNull()) {
        dialogs_.plainMessage(u"Cursor not loaded"_s);
        return;
    }
    // The cursor holds its own copy: the list's picture stays as it is.
    view_.ChatForm->setCursor(QCursor(item.icon.pixmap(item.picture.size())));
    for (QWidget* control : view_.controls)
        control->setCursor(view_.ChatForm->cursor());
}

void Pranks::toggleShivering() {
    Shivering.setEnabled(!Shivering.isEnabled());
}

void Pranks::ShiveringTimer() {
    ShakeStep = -ShakeStep;
    const QPoint at = desktop_.cursorPos();
    desktop_.setCursorPos(at + QPoint(ShakeStep, ShakeStep));
}
