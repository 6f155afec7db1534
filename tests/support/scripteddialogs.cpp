#include "support/scripteddialogs.h"

#include "core/foundcopies.h"

using namespace Qt::Literals::StringLiterals;

QList<ScriptedDialogs::Shown> ScriptedDialogs::shown(Kind kind) const {
    QList<Shown> out;
    for (const Shown& s : shown_)
        if (s.kind == kind)
            out.append(s);
    return out;
}

QStringList ScriptedDialogs::errors() const {
    QStringList out;
    for (const Shown& s : shown(Kind::ErrorBox))
        out.append(s.text);
    return out;
}

QStringList ScriptedDialogs::plainMessages() const {
    QStringList out;
    for (const Shown& s : shown(Kind::Plain))
        out.append(s.text);
    return out;
}

ScriptedDialogs::Reply ScriptedDialogs::next(bool* had) {
    *had = !replies_.empty();
    if (!*had)
        return {};
    Reply r = std::move(replies_.front());
    replies_.pop_front();
    return r;
}

void ScriptedDialogs::record(Shown s) {
    shown_.append(s);
    if (onShow)
        onShow(shown_.back());
}

bool ScriptedDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value) {
    record({Kind::Input, caption, prompt, value});
    bool had = false;
    Reply r = next(&had);
    if (r.during)
        r.during();
    if (!had || !r.accept)
        return false;
    value = r.text.left(255);
    return true;
}

bool ScriptedDialogs::connectQuery(const QString& caption, const QString& prompt, QString& value,
                                   const FoundCopies* found) {
    Shown s{Kind::Input, caption, prompt, value};
    s.connect = true;
    if (found)
        for (const FoundCopy& c : found->copies())
            s.found << c.name << c.address;
    record(s);
    bool had = false;
    Reply r = next(&had);
    if (r.during)
        r.during();
    if (!had || !r.accept)
        return false;
    value = r.text.left(255);
    return true;
}

void ScriptedDialogs::errorBox(const QString& text) {
    record({Kind::ErrorBox, u"Tolchat"_s, {}, text, Icon::Error, Buttons::Ok});
}

void ScriptedDialogs::updateErrorBox(const QString& text) {
    shown_.append({Kind::ErrorBoxUpdate, u"Tolchat"_s, {}, text, Icon::Error, Buttons::Ok});
}

void ScriptedDialogs::plainMessage(const QString& text) {
    record({Kind::Plain, u"Tolchat"_s, {}, text});
}

Dialogs::Answer ScriptedDialogs::messageBox(const QString& text, const QString& caption, Icon icon,
                                            Buttons buttons) {
    record({Kind::Box, caption, {}, text, icon, buttons});
    bool had = false;
    Reply r = next(&had);
    if (r.during)
        r.during();
    if (had)
        return r.answer;
    if (buttons == Buttons::YesNo || buttons == Buttons::TrustCancel)
        return Answer::Yes;
    return Answer::Ok;
}

QString ScriptedDialogs::openFileName() {
    record({Kind::Open, {}, {}, {}});
    bool had = false;
    Reply r = next(&had);
    return had && r.accept ? r.text : QString();
}

QStringList ScriptedDialogs::openFileNames() {
    record({Kind::Open, {}, {}, {}});
    bool had = false;
    Reply r = next(&had);
    if (!had || !r.accept || r.text.isEmpty())
        return {};
    return r.text.split(u'\n');
}

QString ScriptedDialogs::folderName() {
    record({Kind::Folder, {}, {}, {}});
    bool had = false;
    Reply r = next(&had);
    return had && r.accept ? r.text : QString();
}

int ScriptedDialogs::choose(const QString& text, const QString& caption,
                            const QStringList& choices) {
    record({Kind::Choice, caption, choices.join(u'\n'), text});
    bool had = false;
    Reply r = next(&had);
    if (r.during)
        r.during();
    if (!had || !r.accept)
        return had ? -1 : 0;
    bool ok = false;
    const int i = r.text.toInt(&ok);
    return ok && i >= -1 && i < choices.size() ? i : 0;
}

QString ScriptedDialogs::saveFileName(const QString& proposedName) {
    record({Kind::Save, {}, proposedName, {}});
    bool had = false;
    Reply r = next(&had);
    return had && r.accept ? r.text : QString();
}
