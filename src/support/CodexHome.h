#pragma once

// The Codex CLI's own folder, where it keeps its credentials and model cache.

#include <QString>

// $CODEX_HOME (a leading tilde expanded) when set and not empty, else
// ~/.codex. The folder need not exist.
QString codexHome();

// "~" and "~/…" name our home, "~name/…" that user's home (from the password
// database); an unknown user, or any other text, is left as it is.
QString expandTilde(const QString& path);
