// The screens' part of the station body: every local screen in the screen table's order,
// each in its screen stream.
#pragma once

#include "net/gnetservices.h"

class gscreenBodyWriter : public gnetScreenWriter {
public:
    void writeScreens(gstream& stream) override;
    uint32_t countScreenItems() override;

    // The one writer the start-up installs when the application brings none.
    static gscreenBodyWriter& instance();
};
