#include "core/accessibility.h"

#include "core/gauge.h"
#include "core/groupframe.h"
#include "core/numberfield.h"
#include "core/speedbutton.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

using namespace Qt::Literals::StringLiterals;

namespace {

// A caption as it reads: "&" marks the shortcut letter, "&&" stands for "&".
QString withoutMnemonic(const QString& caption) {
    QString out;
    out.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && ++i == caption.size())
            break;
        out += caption[i];
    }
    return out;
}

// A speed button is checkable only so that it can latch; to a screen reader it is a button
// whose one action clicks it, and a latching one tells whether it is down.
class SpeedButtonAccessible final : public QAccessibleWidget {
public:
    explicit SpeedButtonAccessible(SpeedButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            const QString caption = withoutMnemonic(button()->text());
            return caption.isEmpty() ? button()->toolTip() : caption; // a glyph says its hint
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = button()->groupIndex() > 0;
        s.checked = button()->isLatched();
        s.pressed = button()->isDown();
        return s;
    }
    // A disabled button offers nothing, as Qt's own buttons do.
    QStringList actionNames() const override {
        return widget()->isEnabled() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            button()->click(); // nothing when disabled
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    SpeedButton* button() const { return static_cast<SpeedButton*>(widget()); }
};

class GroupFrameAccessible final : public QAccessibleWidget {
public:
    explicit GroupFrameAccessible(GroupFrame* frame)
        : QAccessibleWidget(frame, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutMnemonic(static_cast<GroupFrame*>(widget())->title());
        return QAccessibleWidget::text(t);
    }
};

// The number as typed is the value; setting one brings it into range as the arrows do.
class NumberFieldAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit NumberFieldAccessible(NumberField* field)
        : QAccessibleWidget(field, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? field()->text() : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true; // through its text
        s.focused = field()->edit()->hasFocus();
        return s;
    }

    QVariant currentValue() const override { return field()->value(); }
    void setCurrentValue(const QVariant& value) override { field()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return field()->maximum(); }
    QVariant minimumValue() const override { return field()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

    QStringList actionNames() const override {
        if (!widget()->isEnabled())
            return {};
        return {increaseAction(), decreaseAction(), setFocusAction()};
    }
    void doAction(const QString& action) override {
        if (!field()->isEnabled())
            return;
        if (action == increaseAction())
            field()->stepBy(+1);
        else if (action == decreaseAction())
            field()->stepBy(-1);
        else if (action == setFocusAction())
            field()->edit()->setFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    NumberField* field() const { return static_cast<NumberField*>(widget()); }
};

class GaugeAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GaugeAccessible(Gauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // In percent, as the bar shows it; an empty maximum reads as nothing done.
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Value)
            return QAccessibleWidget::text(t);
        const qint64 max = gauge()->maxValue();
        const qint64 percent = max > 0 ? gauge()->progress() * 100 / max : 0;
        return QString::number(percent) + u'%';
    }

    QVariant currentValue() const override { return gauge()->progress(); }
    void setCurrentValue(const QVariant&) override {} // only the transfer moves it
    QVariant maximumValue() const override { return gauge()->maxValue(); }
    QVariant minimumValue() const override { return qint64(0); }
    QVariant minimumStepSize() const override { return qint64(1); }

private:
    Gauge* gauge() const { return static_cast<Gauge*>(widget()); }
};

// Qt keeps popup windows out of the application's children, so an open popup menu could be
// met only through the event that announces it, and never found by walking the tree.
class ApplicationAccessible final : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + int(openMenus().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = openMenus();
        return index - windows < menus.size()
                   ? QAccessible::queryAccessibleInterface(menus[index - windows])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int window = QAccessibleApplication::indexOfChild(child);
        if (window >= 0 || !child)
            return window;
        const qsizetype menu = openMenus().indexOf(qobject_cast<QMenu*>(child->object()));
        return menu < 0 ? -1 : QAccessibleApplication::childCount() + int(menu);
    }

private:
    static QList<QMenu*> openMenus() {
        QList<QMenu*> menus;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible())
                menus.append(menu);
        return menus;
    }
};

template <class W> bool is(const QString& key) {
    return key == QLatin1StringView(W::staticMetaObject.className());
}

QAccessibleInterface* factory(const QString& key, QObject* object) {
    if (is<SpeedButton>(key))
        return new SpeedButtonAccessible(static_cast<SpeedButton*>(object));
    if (is<GroupFrame>(key))
        return new GroupFrameAccessible(static_cast<GroupFrame*>(object));
    if (is<NumberField>(key))
        return new NumberFieldAccessible(static_cast<NumberField*>(object));
    if (is<Gauge>(key))
        return new GaugeAccessible(static_cast<Gauge*>(object));
    if (is<QApplication>(key) && object == QCoreApplication::instance())
        return new ApplicationAccessible;
    return nullptr;
}

} // namespace

namespace accessibility {

void install() {
    QAccessible::installFactory(factory); // Qt keeps one of each factory
}

} // namespace accessibility
