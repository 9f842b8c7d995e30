#pragma once

// Feeds ProjectFolders from the store: every project's folder once the store
// has opened, and again whenever a save touches a project.

#include <memory>

class Persistence;
class QObject;

namespace ProjectFoldersFeed {

// Feeds the folders of `container`'s projects now and after every save that
// touches a project, for as long as `owner` lives.
void install(const std::shared_ptr<Persistence>& container, QObject* owner);

} // namespace ProjectFoldersFeed
