#pragma once

// The one-line text of an answer that could not be read: what was wrong,
// where in the answer, and how the answer began, e.g.
//     missing key 'login' at the response root — response began: {"id":1}
// Clients put their own prefix before it. Pure functions, safe on any thread.

#include "support/DecodeError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

namespace IntegrationDecodingFailure {

// reason(error), " — response began: ", snippet(body, limit).
QString describe(const std::exception& error, const QByteArray& body, int limit);
// A DecodeError's reason; any other error's own description.
QString reason(const std::exception& error);
// The body as UTF-8 with line feeds made spaces, tabs and space separators
// trimmed from both ends, cut to `limit` grapheme clusters plus "…" when
// longer. A body that is not UTF-8 is only counted: "3 bytes that aren't UTF-8".
QString snippet(const QByteArray& body, int limit);
// The coding path joined by ".", or "the response root".
QString path(const QStringList& codingPath);

} // namespace IntegrationDecodingFailure
