#pragma once

// A stored JSON value that does not read as the type asked for. The message
// says what was wrong ("Invalid number of keys found, expected one.").

#include <stdexcept>
#include <string>

class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const std::string& message) : std::runtime_error(message) {}
};
