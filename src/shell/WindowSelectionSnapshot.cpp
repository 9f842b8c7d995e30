/*
 * Writes a window's selection as JSON, reads it back and checks it against the stored objects.
 * Both directions turn a kind into its name, or back, by its position in one table, so they cannot
 * disagree on names. fromJson() checks the form alone and throws on a malformed part; whether the
 * objects still exist is left to resolve(), which asks the resolver about each part separately.
 */
#include "shell/WindowSelectionSnapshot.h"

#include "shell/DecodingError.h"
#include "shell/SelectionResolver.h"
#include "support/Log.h"

#include <array>

namespace {

// Indexed by the numeric value of ContentViewType::Kind, so the order must follow that
// enumeration, or one kind is saved under another's name. The names are part of the saved form:
// after renaming one, older saves of it throw on reading.
constexpr std::array<const char*, 5> contentCases = {"github", "linear", "project", "pinned",
                                                     "latestConversations"};
// Indexed by DetailViewType::Kind under the same rule.
constexpr std::array<const char*, 4> detailCases = {"githubPull", "linearIssue", "conversation",
                                                    "newConversation"};
const QString payloadKey = QStringLiteral("_0");

template <typename Kind, size_t N>
QJsonObject encodePart(const std::array<const char*, N>& cases, Kind kind,
                       const PersistentIdentifier* payload) {
    // With a null payload this stays an empty object, the form of a case without an identifier.
    QJsonObject inner;
    if (payload)
        inner.insert(payloadKey, payload->toJson());
    return QJsonObject{{QLatin1String(cases[size_t(kind)]), inner}};
}

// The case index and payload of one part: exactly one member named after a
// case; other members are ignored.
template <size_t N>
std::pair<size_t, std::optional<PersistentIdentifier>> decodePart(const std::array<const char*, N>& cases,
                                                                  const QJsonValue& value, const char* part,
                                                                  std::optional<size_t> payloadless) {
    if (!value.isObject())
        throw DecodingError(std::string("Expected an object for \"") + part + "\".");
    const QJsonObject object = value.toObject();
    std::optional<size_t> found;
    int count = 0;
    for (size_t i = 0; i < N; ++i) {
        if (object.contains(QLatin1String(cases[i]))) {
            found = i;
            ++count;
        }
    }
    // An unknown name gives 0 and an object with both "github" and "linear" gives 2; both are
    // refused. Past this check the found index is sure to be set.
    if (count != 1)
        throw DecodingError("Invalid number of keys found, expected one.");
    const QJsonValue inner = object.value(QLatin1String(cases[*found]));
    if (!inner.isObject())
        throw DecodingError(std::string("Expected an object for \"") + cases[*found] + "\".");
    // The found index is set here, so it never equals an empty payloadless: passing none makes
    // every case need an identifier.
    if (found == payloadless)
        return {*found, std::nullopt};
    // A missing member reads as undefined, which is no object, and so ends in the same error as a
    // malformed identifier.
    const QJsonValue payload = inner.toObject().value(payloadKey);
    const auto id = payload.isObject() ? PersistentIdentifier::fromJson(payload.toObject()) : std::nullopt;
    if (!id)
        throw DecodingError(std::string("Expected a persistent identifier under \"") + cases[*found] +
                            "._0\".");
    return {*found, *id};
}

} // namespace

WindowSelectionSnapshot::WindowSelectionSnapshot(std::optional<ContentViewType> content,
                                                 std::optional<DetailViewType> detail)
    : content(std::move(content)), detail(std::move(detail)) {
    Z_TRACE();
}

QJsonObject WindowSelectionSnapshot::toJson() const {
    Z_TRACE();
    QJsonObject object;
    if (content) {
        // latestConversations stands for no stored object, so its identifier is not asked for.
        const bool payload = !content->is(ContentViewType::Kind::latestConversations);
        object.insert(QStringLiteral("content"),
                      encodePart(contentCases, content->kind(), payload ? &content->id() : nullptr));
    }
    if (detail)
        object.insert(QStringLiteral("detail"), encodePart(detailCases, detail->kind(), &detail->id()));
    return object;
}

WindowSelectionSnapshot WindowSelectionSnapshot::fromJson(const QJsonObject& object) {
    Z_TRACE();
    WindowSelectionSnapshot snapshot;
    const QJsonValue contentValue = object.value(QStringLiteral("content"));
    // An explicit JSON null counts as an absent part, not as a malformed one.
    if (!contentValue.isUndefined() && !contentValue.isNull()) {
        const auto [index, id] = decodePart(contentCases, contentValue, "content",
                                            size_t(ContentViewType::Kind::latestConversations));
        // Only latestConversations comes back without an identifier; a default one fills the
        // parameter.
        snapshot.content =
            ContentViewType::make(ContentViewType::Kind(index), id.value_or(PersistentIdentifier{}));
    }
    const QJsonValue detailValue = object.value(QStringLiteral("detail"));
    if (!detailValue.isUndefined() && !detailValue.isNull()) {
        const auto [index, id] = decodePart(detailCases, detailValue, "detail", std::nullopt);
        // The identifier is sure to be there: with no payloadless case, decodePart() returns one
        // or throws.
        snapshot.detail = DetailViewType::make(DetailViewType::Kind(index), *id);
    }
    return snapshot;
}

std::pair<std::optional<ContentViewType>, std::optional<DetailViewType>>
WindowSelectionSnapshot::resolve(SelectionResolver& store) const {
    Z_TRACE();
    return {content ? resolve(*content, store) : std::nullopt,
            detail ? resolve(*detail, store) : std::nullopt};
}

std::optional<ContentViewType> WindowSelectionSnapshot::resolve(const ContentViewType& content,
                                                                SelectionResolver& store) {
    Z_TRACE();
    if (content.is(ContentViewType::Kind::latestConversations))
        return content;
    const auto entity = store.entityOf(content.id());
    if (!entity || !ContentViewType::accepts(content.kind(), *entity))
        return std::nullopt;
    return content;
}

std::optional<DetailViewType> WindowSelectionSnapshot::resolve(const DetailViewType& detail,
                                                               SelectionResolver& store) {
    Z_TRACE();
    const auto entity = store.entityOf(detail.id());
    if (!entity || !DetailViewType::accepts(detail.kind(), *entity))
        return std::nullopt;
    // A conversation is kept only on the answer that it is not archived.
    if (detail.is(DetailViewType::Kind::conversation) && store.isArchived(detail.id()) != false)
        return std::nullopt;
    return detail;
}

size_t qHash(const WindowSelectionSnapshot& snapshot, size_t seed) noexcept {
    // Hashing the presence of each part keeps a missing part distinct from the part that follows
    // it.
    seed = qHashMulti(seed, snapshot.content.has_value());
    if (snapshot.content)
        seed = qHash(*snapshot.content, seed);
    seed = qHashMulti(seed, snapshot.detail.has_value());
    if (snapshot.detail)
        seed = qHash(*snapshot.detail, seed);
    return seed;
}
