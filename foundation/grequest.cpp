/*
 * Gives requests a do-nothing cancel and makes running the wake-up item throw.
 */
#include "foundation/grequest.h"

#include <stdexcept>

grequest::grequest() = default;

grequest::~grequest() = default;

void grequest::cancel() {}

void grequestDummy::execute() { throw std::logic_error("grequestDummy::execute() was called"); }
