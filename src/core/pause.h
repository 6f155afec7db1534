// Waits a number of milliseconds while the message loop keeps turning.
#pragma once

#include <QtGlobal>

// Handlers of any kind can run inside; a nested pause that outlasts this one ends both.
void PauseWithMessages(quint32 milliseconds);
