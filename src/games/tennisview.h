// The widgets of the main window that the tennis game drives.
#pragma once

class QFrame;
class QLabel;
class QWidget;
class SpeedButton;

struct TennisView {
    QWidget* TPan = nullptr; // the panel the court's places are relative to
    QFrame* Rct = nullptr;   // the court's outline
    QWidget* Brd1 = nullptr; // the host's bat, at the bottom on both screens
    QWidget* Brd2 = nullptr; // the guest's bat, at the top
    QWidget* Ball = nullptr;
    QLabel* SC = nullptr; // the host's points
    QLabel* CC = nullptr; // the guest's points
    SpeedButton* ST = nullptr;
    SpeedButton* SToT = nullptr;
};
