// Makes Enter press a button as Space does, for buttons that are not push buttons.
#pragma once

class QAbstractButton;

// Enter and Return (on the keypad too) click `button` while it has the focus; a held key
// clicks once.
void pressOnEnter(QAbstractButton* button);
