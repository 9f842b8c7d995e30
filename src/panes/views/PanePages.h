#pragma once

// Installs the integration panes' pages: in the content column a GitHub
// account's pane, a Linear account's pane and a pinned view's list; in the
// detail column the page of a Linear issue.

#include <functional>
#include <memory>

class Persistence;

namespace PanePages {

// `container` gives the open store (none while it is not open: the pages are then not built).
void install(std::function<std::shared_ptr<Persistence>()> container);

} // namespace PanePages
