#pragma once

// Reads a JSON Web Token's claims without verifying its signature: the
// tokens come from our own stores (the Codex CLI's sign-in, a web session),
// and only their expiry and identity claims are read.

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace AgentUsageJWT {

// The payload segment's JSON object; an empty object when the token cannot
// be read (too few segments, bad base64url, not JSON, not an object).
nlohmann::json claims(const QString& token);

// "exp" as seconds since 1970 (fraction included); none when it is missing,
// not a JSON number, or beyond the dates a QDateTime holds.
std::optional<QDateTime> expiry(const QString& token);

} // namespace AgentUsageJWT
