/*
 * Builds a digital register's gbitMaskMap and hands it makeSection as its source of sections.
 */
#include "devices/gbitmasksection.h"

#include "registers/gdigitalsupplement.h"

namespace {

std::unique_ptr<gbitSection> makeSection(gbitMaskMap& map) { return std::make_unique<gbitMaskSection>(map); }

}  // namespace

gregisterSource* gmakeResponseBitCollection(gregisterSupplement& owner) {
    // The cast is unchecked, so owner must be a gdigitalSupplement.
    return new gbitMaskMap(static_cast<gdigitalSupplement&>(owner), &makeSection);
}
