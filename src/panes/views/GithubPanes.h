#pragma once

// Installs the GitHub pages: an account's pane in the content column and,
// in the detail column, the page of a pull request.

#include <functional>
#include <memory>

class Persistence;

namespace GithubPanes {

// `container` gives the open store (none while it is not open: the pages are then not built).
void install(std::function<std::shared_ptr<Persistence>()> container);

} // namespace GithubPanes
