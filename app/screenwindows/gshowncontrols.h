// The control buttons of the screens that windows show, as the signed-on user changes: a
// sign-on, a sign-off or a new user at a remote station shows and hides them again in every
// open screen window, the popups included.
#pragma once

// Any thread: the buttons are refreshed soon, in the user-interface thread (never in the
// caller's, which may hold the user's lock). Nothing without an application object.
void grefreshShownControls();
