// Hands one read of the control link to whatever it is meant for.
#pragma once

#include "control/controltargets.h"

#include <QString>

// Keeps no state, so it may be entered again from inside a handler that keeps the
// message loop turning (a result box, a pause). A picture prank whose picture character
// is not a digit throws Error after the refusal test, with nothing drawn.
void DispatchControlMessage(const QString& text, ControlTargets& targets);
