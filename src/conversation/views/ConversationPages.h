#pragma once

// Installs the conversation screen's two detail pages at start-up: the page
// of a conversation and the new-conversation page of a project, each with its
// input bar and the project's git changes item; a conversation page follows
// the run store so it scrolls when its conversation starts or stops a run.

#include <functional>
#include <memory>

class AgentRunnerStore;
class ConfigStore;
class GitStore;
class Persistence;

namespace ConversationPages {

// What the pages need of the application's stores. The container is read
// each time a page is made: it is absent until the store has opened.
struct Services {
    std::function<std::shared_ptr<Persistence>()> container;
    AgentRunnerStore* runs = nullptr;
    GitStore* git = nullptr;
    ConfigStore* config = nullptr;
    // Opens the settings where agents are added; given to every input bar.
    std::function<void()> openSettings = {};
};

void install(Services services);

} // namespace ConversationPages
