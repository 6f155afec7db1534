// A Dialogs double: records every caption, prompt and text it is shown and plays scripted answers.
#pragma once

#include "core/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { Input, ErrorBox, ErrorBoxUpdate, Plain, Box, Open, Save, Folder, Choice };
    struct Shown {
        Kind kind;
        QString caption;
        QString prompt; // the input prompt, or the proposed name of a save dialog
        QString text;   // the message, or the input field's initial text
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        // The connect dialog's: the copies it listed as it opened (name, then address).
        QStringList found = {};
        bool connect = false;
    };
    // An answer: for an input dialog `accept` and `text`; for a box `answer`; for a file
    // dialog `text` (empty cancels). `during` runs while the dialog "is open", so a test
    // can let the event loop turn there, as a real modal dialog does.
    struct Reply {
        bool accept = true;
        QString text;
        Answer answer = Answer::Ok;
        std::function<void()> during;
    };

    // Replies are used in order by the input, box and file dialogs that come next (error
    // boxes and plain messages take none: use onShow for them); with none left, an input
    // or file dialog is cancelled and a box answers with its first button.
    void queue(Reply reply) { replies_.push_back(std::move(reply)); }
    void queueInput(const QString& text) { queue({true, text, Answer::Ok, {}}); }
    void queueCancel() { queue({false, {}, Answer::Cancel, {}}); }

    // Runs whenever any dialog is shown, after it has been recorded.
    std::function<void(const Shown&)> onShow;

    const QList<Shown>& shown() const { return shown_; }
    QList<Shown> shown(Kind kind) const;
    // The texts of all general error boxes shown so far.
    QStringList errors() const;
    QStringList plainMessages() const;
    void clear() { shown_.clear(); }
    // The window the boxes concern now.
    QWidget* window() const override { return window_; }
    void setWindow(QWidget* window) override { window_ = window; }

    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    // Recorded as an input dialog, with `connect` set and the copies found; the replies are
    // an input dialog's (a found copy is chosen by answering with its address).
    bool connectQuery(const QString& caption, const QString& prompt, QString& value,
                      const FoundCopies* found) override;
    void errorBox(const QString& text) override;
    // Recorded as an ErrorBoxUpdate; it opens nothing, so onShow does not run for it.
    void updateErrorBox(const QString& text) override;
    void plainMessage(const QString& text) override;
    Answer messageBox(const QString& text, const QString& caption, Icon icon,
                      Buttons buttons) override;
    QString openFileName() override;
    QString saveFileName(const QString& proposedName) override;
    // Recorded as Open; the reply's text holds the paths, one a line.
    QStringList openFileNames() override;
    QString folderName() override;
    // Recorded as Choice with the choices, one a line, as its prompt; the reply's answer
    // picks by its text, the index in decimal (none, or a text that is no index: the first).
    int choose(const QString& text, const QString& caption, const QStringList& choices) override;

private:
    Reply next(bool* had);
    void record(Shown s);

    std::deque<Reply> replies_;
    QList<Shown> shown_;
    QWidget* window_ = nullptr;
};
