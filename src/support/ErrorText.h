#pragma once

// The text of an error for logs and failure messages.

#include <QString>

#include <exception>

namespace ErrorText {

// What the error says of itself (its what(), read as UTF-8), "unknown error"
// for anything not derived from std::exception, and an empty text for no
// error. The project's own errors carry their description in what(); a
// keychain error with a known cause (no Secret Service, locked, no bus, no
// answer in time) reads "Keychain error: " and what to do about it.
QString describe(const std::exception_ptr& error);
QString describe(const std::exception& error);

} // namespace ErrorText
