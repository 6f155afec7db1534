// The real dialogs, on Qt's input dialog, message boxes and file dialogs.
#pragma once

#include "core/dialogs.h"

#include <QPointer>

class QMessageBox;

class QtDialogs final : public Dialogs {
public:
    void setWindow(QWidget* window) override;
    QWidget* window() const override { return window_; }
    // `value` is the starting text and changes only when the user accepts; the same holds for
    // connectQuery().
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool connectQuery(const QString& caption, const QString& prompt, QString& value,
                      const FoundCopies* found) override;
    void errorBox(const QString& text) override;
    void updateErrorBox(const QString& text) override;
    void plainMessage(const QString& text) override;
    Answer messageBox(const QString& text, const QString& caption, Icon icon,
                      Buttons buttons) override;
    // Cancelling gives an empty string here, and an empty list from openFileNames().
    QString openFileName() override;
    QString saveFileName(const QString& proposedName) override;
    QStringList openFileNames() override;
    QString folderName() override;
    // The index of the button pressed in `choices`, or -1 when none of them was.
    int choose(const QString& text, const QString& caption, const QStringList& choices) override;

private:
    // The active window first, then window_ if visible, otherwise no parent; windows that delete
    // themselves on closing are passed over.
    QWidget* parentForBox() const;

    // Clears itself when errorBox() returns and its box is destroyed, after which updateErrorBox()
    // does nothing.
    QPointer<QMessageBox> standingError_;
    QPointer<QWidget> window_;
};
