#pragma once

// The chat-completions providers of the built-in agent.

#include <QString>
#include <QUrl>

#include <array>
#include <optional>

enum class ZorvanProvider { Mistral, OpenRouter };

namespace ZorvanProviders {

inline constexpr std::array<ZorvanProvider, 2> all{ZorvanProvider::Mistral, ZorvanProvider::OpenRouter};

QString rawValue(ZorvanProvider provider);
// Exact, case-sensitive match of a raw value.
std::optional<ZorvanProvider> fromRaw(const QString& raw);
QString displayName(ZorvanProvider provider);

// The streaming chat-completions endpoint: the configured base address (a
// setting, default the provider's public API host) plus the provider's path.
QUrl endpoint(ZorvanProvider provider);

// The environment variable that holds a fall-back key.
const char* environmentVariable(ZorvanProvider provider);

} // namespace ZorvanProviders
