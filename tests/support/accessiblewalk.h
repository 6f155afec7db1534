// Walks a window as a screen reader does and lists the controls it could not name or work.
#pragma once

#include <QAccessible>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <algorithm>

// Every control under `a`, by its path of object names, that a screen reader could not name or,
// while it is enabled, could not work.
inline void unusableControls(QAccessibleInterface* a, const QString& path, QStringList& out) {
    using namespace Qt::Literals::StringLiterals;
    using A = QAccessibleActionInterface;
    static const QHash<QAccessible::Role, QStringList> operations{
        {QAccessible::Button, {A::pressAction()}},
        {QAccessible::CheckBox, {A::toggleAction(), A::pressAction()}},
        {QAccessible::RadioButton, {A::toggleAction(), A::pressAction()}},
        {QAccessible::SpinBox, {A::increaseAction()}},
        {QAccessible::ProgressBar, {}},
        {QAccessible::EditableText, {}},
        {QAccessible::List, {}},
        {QAccessible::Tree, {}},
        {QAccessible::Table, {}},
        {QAccessible::Grouping, {}},
    };
    const QString here = path + u'/' + (a->object() ? a->object()->objectName() : QString());
    if (const auto it = operations.constFind(a->role()); it != operations.cend()) {
        if (a->text(QAccessible::Name).trimmed().isEmpty())
            out.append(here + u" has no name"_s);
        const QStringList offered =
            a->actionInterface() ? a->actionInterface()->actionNames() : QStringList();
        const bool works =
            it->isEmpty() || a->state().disabled ||
            std::any_of(it->cbegin(), it->cend(), [&](auto& op) { return offered.contains(op); });
        if (!works)
            out.append(here + u" cannot be worked: "_s + offered.join(u','));
    }
    for (int i = 0; i < a->childCount(); ++i)
        unusableControls(a->child(i), here, out);
}
