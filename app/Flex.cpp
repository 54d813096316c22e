/*
 * Defines the six shared rule instances as const namespace-scope objects, which the static
 * accessors return by reference. FlexLayoutManager::AddControl clones whatever rule it is given,
 * so callers get private copies.
 */
#include "app/Flex.h"

namespace app {

namespace {

const HorizontalFlex kHorizontalFixed(0.0f, 0.0f);
const HorizontalFlex kHorizontalMove(1.0f, 1.0f);
const HorizontalFlex kHorizontalStretch(0.0f, 1.0f);
const VerticalFlex kVerticalFixed(0.0f, 0.0f);
const VerticalFlex kVerticalMove(1.0f, 1.0f);
const VerticalFlex kVerticalStretch(0.0f, 1.0f);

}  // namespace

const HorizontalFlex& HorizontalFlex::Fixed() { return kHorizontalFixed; }
const HorizontalFlex& HorizontalFlex::Move() { return kHorizontalMove; }
const HorizontalFlex& HorizontalFlex::Stretch() { return kHorizontalStretch; }
const VerticalFlex& VerticalFlex::Fixed() { return kVerticalFixed; }
const VerticalFlex& VerticalFlex::Move() { return kVerticalMove; }
const VerticalFlex& VerticalFlex::Stretch() { return kVerticalStretch; }

}  // namespace app
