// The dialogs of one window of the copy: its boxes stand over it, the copy's other boxes do not.
#pragma once

#include "core/dialogs.h"

#include <QPointer>
#include <QWidget>

class WindowDialogs final : public Dialogs {
public:
    // Shows everything through `all`, the copy's dialogs.
    explicit WindowDialogs(Dialogs& all) : all_(all) {}

    // This window's own: while it is shown, its boxes stand over it when no window of the
    // program is active; hidden, they go where the copy's other boxes go.
    void setWindow(QWidget* window) override { window_ = window; }
    QWidget* window() const override { return window_; }

    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool connectQuery(const QString& caption, const QString& prompt, QString& value,
                      const FoundCopies* found) override;
    void errorBox(const QString& text) override;
    void updateErrorBox(const QString& text) override;
    void plainMessage(const QString& text) override;
    Answer messageBox(const QString& text, const QString& caption, Icon icon,
                      Buttons buttons) override;
    QString openFileName() override;
    QString saveFileName(const QString& proposedName) override;
    QStringList openFileNames() override;
    QString folderName() override;
    int choose(const QString& text, const QString& caption, const QStringList& choices) override;

private:
    // Runs `show` with this window as the one the boxes concern, and puts the copy's back
    // when it returns, however it returns.
    template <typename Show> auto over(Show show);

    Dialogs& all_;
    QPointer<QWidget> window_;
};
