// Points the control link's dispatch at the main window's game, pranks and file reports.
#pragma once

#include "pranks/controltargets.h"

class TChatForm;

class ControlRouter final : public ControlTargets {
public:
    explicit ControlRouter(TChatForm& form) : form_(form) {}

    void sticksVictory() override;
    void sticksBoard(const QString& message) override;
    void sticksStarted() override;
    bool pranksRefused() override;
    int random(int range) override;
    void DrawOnScreen(int index) override;
    void ChangeCursor(int index) override;
    void toggleShivering() override;
    void GetFileRCV(const QString& text) override;

private:
    TChatForm& form_;
};
