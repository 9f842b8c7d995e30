#pragma once

// Installs the Linear pages at start-up: the pane of a Linear account, the
// content of a pinned view and the page of a Linear issue.

#include <functional>
#include <memory>

class Persistence;

namespace LinearPages {

// The container is read each time a page is made: it is absent until the store has opened.
void install(std::function<std::shared_ptr<Persistence>()> container);

} // namespace LinearPages
