#pragma once

// The envelope of a GraphQL answer, as GitHub and Linear send it: `data`,
// `errors`, or both. Both clients read it alike:
//
//   GraphQLResponse<Page> answer = GraphQLResponses::read<Page>(root, &readPage);
//   if (answer.data) … // keep it, also beside errors (which are logged)
//   else if (!answer.errors.isEmpty()) … // fail with the first message
//
// GraphQL answers carry data and errors together where part of a query
// failed (one alias of a batch, one node of a page): the data that came is
// kept. An answer whose data cannot be read while errors explain why is
// read as errors alone.

#include "support/DecodeError.h"
#include "support/JsonReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct GraphQLError {
    QString message;
    QString type; // "type" (GitHub: "RATE_LIMITED", "NOT_FOUND" …), or empty
    QString code; // "extensions" → "code" (Linear: "RATELIMITED" …), or empty
};

template <typename Data> struct GraphQLResponse {
    std::optional<Data> data;
    QList<GraphQLError> errors;
};

namespace GraphQLResponses {

// The "errors" of an answer, in answer order; a member that is absent, null
// or not a text is read as empty. Throws DecodeError when "errors" is there
// but not a list of objects.
QList<GraphQLError> errors(const JsonReader& root);
// The errors of any body, also one that is no GraphQL answer (an HTML error
// page): none then.
QList<GraphQLError> errorsOf(const QByteArray& body);
// The messages joined with "; ".
QString joinedMessages(const QList<GraphQLError>& errors);
// Whether any error is `type` or has the code `code`.
bool anyOf(const QList<GraphQLError>& errors, const QString& type, const QString& code);
// The text of errors that came without data: `rateLimitText` when `rateLimited`,
// else `prefix` and the first message (cut to 200 characters), else
// `fallback` when that message is empty.
QString failureText(const QList<GraphQLError>& errors, bool rateLimited, const QString& rateLimitText,
                    const QString& prefix, const QString& fallback);
// Writes the errors of an answer that came with its data to the log, under
// the client's category.
void logBesideData(const QString& service, const QString& category, const QList<GraphQLError>& errors);

// Reads the errors, then the data with `read`. Null or absent data is none;
// data that cannot be read is none when there are errors, else its
// DecodeError is thrown.
template <typename Data, typename Read> GraphQLResponse<Data> read(const JsonReader& root, Read readData) {
    GraphQLResponse<Data> response;
    response.errors = errors(root);
    if (const auto data = root.optionalMember("data")) {
        try {
            response.data = readData(*data);
        } catch (const DecodeError&) {
            if (response.errors.isEmpty())
                throw;
        }
    }
    return response;
}

// The data of an answer. Errors beside data (one node or alias that could
// not be read) are logged and the data kept; errors alone are thrown as
// `Error::graphql(errors)`; an answer with neither is
// `Error::http(200, "Empty GraphQL response.")`.
template <typename Error, typename Data>
Data dataOf(GraphQLResponse<Data> response, const QString& service, const QString& category) {
    if (response.data) {
        if (!response.errors.isEmpty())
            logBesideData(service, category, response.errors);
        return std::move(*response.data);
    }
    if (!response.errors.isEmpty())
        throw Error::graphql(response.errors);
    throw Error::http(200, QStringLiteral("Empty GraphQL response."));
}

} // namespace GraphQLResponses
