// Menu, accelerator and tool-bar commands, routed by id. The main window offers each
// command to its targets in order — the active view, its document, its child frame, the main
// window, the application — until one handles it; the same order decides whether a menu item
// or button is enabled and checked before it is shown.
#pragma once

#include <cstdint>

namespace platform {

struct CommandState {
    bool enabled = true;
    bool checked = false;
};

class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // Runs the command; false when this target does not handle it (the routing goes on).
    virtual bool onCommand(uint32_t id) = 0;
    // Sets the command's state; false when this target does not handle it.
    virtual bool onUpdateCommand(uint32_t id, CommandState& state) = 0;
};

}  // namespace platform
