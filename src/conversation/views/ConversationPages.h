#pragma once

// Installs the conversation screen's two detail pages at start-up: the page
// of a conversation and the new-conversation page of a project, each with its
// input bar and the project's git changes item; a conversation page follows
// the run store so it scrolls when its conversation starts or stops a run.

class Zorvan;

namespace ConversationPages {

void install(Zorvan& app);

} // namespace ConversationPages
