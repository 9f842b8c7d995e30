#include "app/views/Features.h"

#include "app/Zorvan.h"
#include "conversation/views/ConversationPages.h"

void Features::install(Zorvan& app) {
    ConversationPages::install({[&app] { return app.persistence().container; }, &app.runnerStore(),
                                &app.gitStore(), &app.configStore()});
}
