/*
 * Reduces the error list of a GraphQL answer to plain message, type and code texts, then searches
 * or words that list for the callers. The strict path throws DecodeError on a malformed list,
 * while the lenient one wraps it for bodies that may not be GraphQL at all. Nothing is kept
 * between calls.
 */
#include "integrations/GraphQLResponse.h"

#include "support/IntegrationDecodingFailure.h"
#include "support/Log.h"

namespace GraphQLResponses {

namespace {

// The type is checked first because get<std::string>() on a number or null throws nlohmann's own
// exception, which the DecodeError handlers would not catch.
QString text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

QList<GraphQLError> errors(const JsonReader& root) {
    QList<GraphQLError> list;
    const auto members = root.optionalArray("errors");
    if (!members)
        return list;
    for (const JsonReader& member : *members) {
        const nlohmann::json& error = member.toObject().value();
        GraphQLError read;
        read.message = text(error, "message");
        read.type = text(error, "type");
        const auto extensions = error.find("extensions");
        if (extensions != error.end() && extensions->is_object())
            read.code = text(*extensions, "code");
        list.append(std::move(read));
    }
    return list;
}

QList<GraphQLError> errorsOf(const QByteArray& body) {
    try {
        const nlohmann::json json = JsonReader::parse(body);
        if (!json.is_object())
            return {};
        // One malformed member makes this throw, so the errors read before it are dropped too and
        // the result is empty.
        return errors(JsonReader(json));
    } catch (const DecodeError&) {
        return {};
    }
}

QString joinedMessages(const QList<GraphQLError>& errors) {
    QStringList messages;
    for (const GraphQLError& error : errors)
        messages.append(error.message);
    return messages.join(QStringLiteral("; "));
}

// An empty argument is skipped, since errors without a type or code hold empty texts and would
// otherwise match it.
bool anyOf(const QList<GraphQLError>& errors, const QString& type, const QString& code) {
    for (const GraphQLError& error : errors)
        if ((!type.isEmpty() && error.type == type) || (!code.isEmpty() && error.code == code))
            return true;
    return false;
}

QString failureText(const QList<GraphQLError>& errors, bool rateLimited, const QString& rateLimitText,
                    const QString& prefix, const QString& fallback) {
    if (rateLimited)
        return rateLimitText;
    // Only the first error counts: with messages " " and "Not found", the result is the fallback.
    const QString first = errors.isEmpty() ? QString() : errors.first().message;
    if (first.trimmed().isEmpty())
        return fallback;
    return prefix + IntegrationDecodingFailure::snippet(first.toUtf8(), 200);
}

void logBesideData(const QString& service, const QString& category, const QList<GraphQLError>& errors) {
    Z_LOG_NOTICE_CAT(category, service + QStringLiteral(" answered with errors beside its data: ") +
                                   joinedMessages(errors));
}

} // namespace GraphQLResponses
