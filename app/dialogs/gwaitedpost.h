// Posts a work item from the GUI thread and waits until it has run while the GUI thread
// keeps serving what other threads ask of it: the executor may itself be waiting for the
// GUI thread (a message box), which a plain waiting post would never let happen. The
// user's input stays queued meanwhile, so the dialog that posted is not entered again.
#pragma once

class grequest;

// 1 when the item ran; 0 when it was discarded unrun (a stopping or draining queue). The
// item is the queue's from the call on.
int gpostAndWait(grequest* item);
