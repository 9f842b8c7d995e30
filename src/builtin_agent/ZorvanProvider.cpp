#include "builtin_agent/ZorvanProvider.h"

#include "support/Endpoints.h"

namespace ZorvanProviders {

QString rawValue(ZorvanProvider provider) {
    switch (provider) {
    case ZorvanProvider::Mistral:
        return QStringLiteral("mistral");
    case ZorvanProvider::OpenRouter:
        return QStringLiteral("openrouter");
    }
    return {};
}

std::optional<ZorvanProvider> fromRaw(const QString& raw) {
    for (ZorvanProvider provider : all)
        if (rawValue(provider) == raw)
            return provider;
    return std::nullopt;
}

QString displayName(ZorvanProvider provider) {
    switch (provider) {
    case ZorvanProvider::Mistral:
        return QStringLiteral("Mistral");
    case ZorvanProvider::OpenRouter:
        return QStringLiteral("OpenRouter");
    }
    return {};
}

QUrl endpoint(ZorvanProvider provider) {
    const bool mistral = provider == ZorvanProvider::Mistral;
    QUrl url = mistral ? Endpoints::url(Endpoints::mistral, QStringLiteral("https://api.mistral.ai"))
                       : Endpoints::url(Endpoints::openRouter, QStringLiteral("https://openrouter.ai"));
    // The setting names a host (with scheme and port); a path given with it
    // is kept as a prefix, so a proxy may mount the API below a folder.
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + (mistral ? QStringLiteral("/v1/chat/completions")
                                : QStringLiteral("/api/v1/chat/completions")));
    return url;
}

const char* environmentVariable(ZorvanProvider provider) {
    return provider == ZorvanProvider::Mistral ? "MISTRAL_API_KEY" : "OPENROUTER_API_KEY";
}

} // namespace ZorvanProviders
