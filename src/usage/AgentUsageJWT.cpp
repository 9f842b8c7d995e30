/*
 * Takes the second dot-separated piece of a token, rewrites it from base64url to padded standard
 * base64, decodes it strictly and parses the bytes as JSON. expiry() builds on claims(), so an
 * unreadable token becomes an empty object there and no date here.
 */
#include "usage/AgentUsageJWT.h"

#include "support/JsonReader.h"
#include "support/Log.h"
#include "usage/AgentUsageHTTP.h"

#include <QByteArray>
#include <QStringList>

namespace AgentUsageJWT {

namespace {

// Standard base64 with its padding, nothing else: the decoder of QByteArray
// would take a length that padding cannot repair ("x===").
std::optional<QByteArray> strictBase64(const QByteArray& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    // At most two "=" count as padding. A third falls into the alphabet check below and is
    // refused: "x===" leaves "x=" to check, and "=" is not in the alphabet.
    qsizetype padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '/';
        if (!alphabet)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

nlohmann::json claims(const QString& token) {
    Z_TRACE();
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return nlohmann::json::object();
    QString payload = pieces[1];
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Six characters get two "=", seven get one. The outer remainder turns 4 into 0 for a length
    // that already fits. Five would get three, which strictBase64 refuses.
    payload += QString((4 - payload.size() % 4) % 4, QLatin1Char('='));
    const auto bytes = strictBase64(payload.toLatin1());
    if (!bytes)
        return nlohmann::json::object();
    try {
        nlohmann::json parsed = JsonReader::parse(*bytes);
        if (parsed.is_object())
            return parsed;
    } catch (const DecodeError&) {
        // Not JSON: no claims.
    }
    return nlohmann::json::object();
}

std::optional<QDateTime> expiry(const QString& token) {
    Z_TRACE();
    const nlohmann::json values = claims(token);
    // claims() returns an object on every path, so an unreadable token simply lacks the key.
    const auto exp = values.find("exp");
    if (exp == values.end() || !exp->is_number())
        return std::nullopt;
    return AgentUsageHTTP::dateFromSeconds(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC), exp->get<double>());
}

} // namespace AgentUsageJWT
