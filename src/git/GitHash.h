#pragma once

// Hashing of optional fields: presence first, then the value.

#include <QHashFunctions>

#include <optional>

namespace GitHash {

template <typename T> size_t optional(const std::optional<T>& value, size_t seed) noexcept {
    seed = qHash(value.has_value(), seed);
    return value ? qHash(*value, seed) : seed;
}

} // namespace GitHash
