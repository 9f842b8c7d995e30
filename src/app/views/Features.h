#pragma once

// The composition root's one call into the feature subsystems: each
// installs its pages and start-up work over the application's stores.

class Zorvan;

namespace Features {

void install(Zorvan& app);

} // namespace Features
