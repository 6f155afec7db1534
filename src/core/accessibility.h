// What screen readers learn of our own widgets: their roles, names, values and press actions.
#pragma once

namespace accessibility {

// Gives SpeedButton, GroupFrame, NumberField and Gauge their accessible interfaces, and lets
// the application list its popup menus among its children while they are open, where Qt
// leaves them out. Calling it again changes nothing; call it before the first of those
// widgets is asked about, since an interface once made is kept for its widget.
void install();

} // namespace accessibility
