#include "app/controlrouter.h"

#include "app/main.h"

void ControlRouter::sticksVictory() {
    form_.sticks->ReceiveVictory();
}
void ControlRouter::sticksBoard(const QString& message) {
    form_.sticks->ReceiveBoard(message);
}
void ControlRouter::sticksStarted() {
    form_.sticks->ReceiveIsStarted();
}
bool ControlRouter::pranksRefused() {
    return form_.pranksRefused();
}
int ControlRouter::random(int range) {
    return int(form_.randomGenerator.bounded(range));
}
void ControlRouter::DrawOnScreen(int index) {
    form_.DrawOnScreen(index);
}
void ControlRouter::ChangeCursor(int index) {
    form_.ChangeCursor(index);
}
void ControlRouter::toggleShivering() {
    form_.Shivering.setEnabled(!form_.Shivering.isEnabled());
}
void ControlRouter::GetFileRCV(const QString& text) {
    form_.fileReportArrived(text);
}
