#include "app/controls/guitext.h"

#include "foundation/gstringtable.h"

namespace gui {

QString stringText(uint32_t id) {
    const gstr* text = gfindString(id);
    return text ? latin1(*text) : QString();
}

}  // namespace gui
