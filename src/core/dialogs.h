// The dialogs the program shows, behind an interface so that tests can script the answers.
#pragma once

#include <QString>
#include <QStringList>

class FoundCopies;
class QWidget;

class Dialogs {
public:
    enum class Icon { None, Error };
    // TrustCancel: "Доверять" (answers Yes) and "Отмена" (answers Cancel), for the pairing.
    enum class Buttons { Ok, OkCancel, YesNo, TrustCancel };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~Dialogs() = default;

    // The window the boxes concern. A box stands over the program's active window; when none
    // is active (the box follows another box, or a peer's message opens it while the user
    // works elsewhere) it stands over this one, centred on it, rather than on the screen.
    virtual void setWindow(QWidget* window) = 0;
    virtual QWidget* window() const = 0;

    // Caption, prompt and one edit field of at most 255 characters holding `value`, all
    // selected. Returns true on OK and only then stores the edited text in `value`.
    virtual bool inputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
    // The connect dialog: inputQuery's caption, prompt and field, and under them the copies
    // `found` lists (none when null), kept up to date while it stands. Returns true when the
    // user dials, and only then stores in `value` what was typed or the address of the copy
    // chosen.
    virtual bool connectQuery(const QString& caption, const QString& prompt, QString& value,
                              const FoundCopies* found) = 0;
    // The general error box: the application title ("Tolchat") as caption, error icon, OK.
    // `text` is shown as given.
    virtual void errorBox(const QString& text) = 0;
    // The general error box that stands now (errorBox() has not returned) shows `text`
    // instead. Only called while one stands.
    virtual void updateErrorBox(const QString& text) = 0;
    // Application title as caption, the text, one OK button, no icon.
    virtual void plainMessage(const QString& text) = 0;
    // A box with its own caption.
    virtual Answer messageBox(const QString& text, const QString& caption, Icon icon,
                              Buttons buttons) = 0;
    // Empty when cancelled.
    virtual QString openFileName() = 0;
    virtual QString saveFileName(const QString& proposedName) = 0;
    // The open dialog taking several files at once; empty when cancelled. A dialog that
    // takes only one gives that one.
    virtual QStringList openFileNames() {
        const QString one = openFileName();
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    // An existing folder chosen by the user; empty when cancelled (or when none can be asked).
    virtual QString folderName() { return {}; }
    // A box with its own caption and the buttons `choices`, in that order, the first the
    // default: the index of the one pressed, -1 when the box was closed without one.
    virtual int choose(const QString& text, const QString& caption, const QStringList& choices) {
        (void)text, (void)caption, (void)choices;
        return -1;
    }
};
