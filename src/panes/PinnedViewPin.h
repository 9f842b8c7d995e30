#pragma once

// Pins a view to the sidebar from a button or a sheet: the pin runs on the
// store actor by itself, belongs to no view (it outlives the one that
// started it), and a failure only writes the log record "pin failed: …".

#include "model/PinnedItemSpec.h"

#include <memory>

class Persistence;

namespace PinnedViewPin {

// Returns at once.
void start(std::shared_ptr<Persistence> container, PinnedItemSpec spec);

} // namespace PinnedViewPin
