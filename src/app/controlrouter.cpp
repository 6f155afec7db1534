/*
 * Passes each control call straight on to the sticks game, the pranks or the file callback, and
 * returns their answers unchanged. The game and the pranks are held by reference, so they must
 * outlive the router.
 */
#include "app/controlrouter.h"

#include "games/sticksgame.h"
#include "pranks/pranks.h"

void ControlRouter::sticksVictory() {
    sticks_.ReceiveVictory();
}
void ControlRouter::sticksBoard(const QString& message) {
    sticks_.ReceiveBoard(message);
}
void ControlRouter::sticksStarted() {
    sticks_.ReceiveIsStarted();
}
bool ControlRouter::pranksRefused() {
    return pranks_.pranksRefused();
}
int ControlRouter::random(int range) {
    return pranks_.random(range);
}
void ControlRouter::DrawOnScreen(int index) {
    pranks_.DrawOnScreen(index);
}
void ControlRouter::ChangeCursor(int index) {
    pranks_.ChangeCursor(index);
}
void ControlRouter::toggleShivering() {
    pranks_.toggleShivering();
}
void ControlRouter::GetFileRCV(const QString& text) {
    // Called untested: an empty function would throw std::bad_function_call.
    GetFileRCV_(text);
}
