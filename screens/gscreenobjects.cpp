// The factories of a screen's keywords: which class each object and control keyword
// makes.
#include "screens/gscreen.h"

gindObject* gscreenMakeObject(gscreen&, int, const gstr&, int& result) {
    result = gstationObject::unknownKeyword;
    return nullptr;
}

gindControl* gscreenMakeControl(gscreen&, int) { return nullptr; }
