// The widgets of the main window that the sticks game drives.
#pragma once

#include "games/sticksboard.h"

#include <QPixmap>
#include <array>

class QLabel;
class SpeedButton;

struct SticksView {
    SpeedButton* Startbtn = nullptr;
    SpeedButton* OKBtn = nullptr;
    // b1 .. b21 in order; each alone in its group, so it latches when clicked.
    std::array<SpeedButton*, sticks::StickCount> StickButtons{};
    // The rule text that lies under the row of sticks.
    QLabel* Label3 = nullptr;
    QPixmap stickPicture; // a stick still on the table
    QPixmap takenPicture; // the same stick greyed: taken
};
