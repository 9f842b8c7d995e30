#pragma once

// Self-update's part of start-up: the General pane shows the Updates section
// of the application's one update store.

class AppUpdateStore;

namespace AppUpdateViews {

void install(AppUpdateStore& updates);

} // namespace AppUpdateViews
