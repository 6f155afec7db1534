// Points the control link's dispatch at the sticks game, the pranks and the file reports.
#pragma once

#include "control/controltargets.h"

#include <functional>

class Pranks;
class SticksGame;

class ControlRouter final : public ControlTargets {
public:
    // `GetFileRCV` takes what is meant for the file window.
    ControlRouter(SticksGame& sticks, Pranks& pranks,
                  std::function<void(const QString&)> GetFileRCV)
        : sticks_(sticks), pranks_(pranks), GetFileRCV_(std::move(GetFileRCV)) {}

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
    SticksGame& sticks_;
    Pranks& pranks_;
    std::function<void(const QString&)> GetFileRCV_;
};
