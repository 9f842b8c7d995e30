#pragma once

// Who is signed in to the Cursor web application (`auth/me`).

#include "support/JsonReader.h"

#include <QString>

#include <optional>

struct CursorAccountPayload {
    std::optional<QString> sub;
    std::optional<QString> email;
    std::optional<QString> name; // read, not used

    static CursorAccountPayload read(const JsonReader& json);
};
