/*
 * Couples a line edit with two arrow buttons; the text is the sole store of the number, and
 * value() parses it on demand. Arrow buttons and the Up and Down keys meet in stepBy(), and both
 * it and a loss of focus go through setValue(), which clamps. Typing bypasses that path, so text()
 * and value() can be out of range meanwhile.
 */
#include "core/numberfield.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

NumberField::NumberField(QWidget* parent) : NumberField(0, 99, 0, parent) {}

NumberField::NumberField(int minimum, int maximum, int value, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), min_(minimum), max_(maximum) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(edit_);
    auto* arrows = new QVBoxLayout;
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    auto* up = new QToolButton(this);
    auto* down = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    up->setAccessibleName(u"Больше"_s);
    down->setAccessibleName(u"Меньше"_s);
    for (auto* b : {up, down}) {
        b->setFixedWidth(14);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        b->setAutoRepeat(true);
        // Pressing an arrow leaves the focus in the edit, so it causes no FocusOut there.
        b->setFocusPolicy(Qt::NoFocus);
        arrows->addWidget(b);
    }
    row->addLayout(arrows);
    // Set before the signals are connected, so the starting value emits no changed(); it is not
    // clamped here either.
    edit_->setText(QString::number(value));
    edit_->installEventFilter(this);
    connect(up, &QToolButton::clicked, this, [this] { stepBy(+1); });
    connect(down, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(edit_, &QLineEdit::textChanged, this, &NumberField::changed);
    connect(edit_, &QLineEdit::textChanged, this, [this] {
        QAccessibleValueChangeEvent event(this, this->value()); // the field's, besides its text's
        QAccessible::updateAccessibility(&event);
    });
}

int NumberField::value() const {
    bool ok = false;
    const int v = edit_->text().trimmed().toInt(&ok);
    return ok ? v : 0;
}

void NumberField::setValue(int v) {
    // With a range of 5 to 10, an empty text counts as 0 and becomes 5.
    const QString t = QString::number(qBound(min_, v, max_));
    // Texts are compared, not numbers, so "007" is still rewritten as "7".
    if (t != edit_->text())
        edit_->setText(t);
}

QString NumberField::text() const {
    return edit_->text();
}

void NumberField::stepBy(int delta) {
    // Steps from the typed number, then clamps: 150 in a range of 0 to 99 goes to 99 on either
    // arrow.
    setValue(value() + delta);
}

bool NumberField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_) {
        if (event->type() == QEvent::FocusOut) {
            setValue(value());
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                stepBy(key == Qt::Key_Up ? +1 : -1);
                // The key is used up here and does not reach the line edit.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
