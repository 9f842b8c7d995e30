#pragma once

// The saved form of a window's selection, kept in the configuration store's
// "lastSelection" and turned back into a selection when a window opens.
//
// JSON: {"content":{"project":{"_0":P}},"detail":{"conversation":{"_0":C}}},
// each part an object with exactly one member named after its case; a
// payload is {"_0": identifier}, latestConversations is {}. An absent part
// is left out. Reading throws DecodingError for any malformed part: there is
// no partial snapshot.

#include "shell/ContentViewType.h"
#include "shell/DetailViewType.h"

#include <QJsonObject>
#include <QMetaType>

#include <optional>
#include <utility>

class SelectionResolver;

class WindowSelectionSnapshot {
public:
    std::optional<ContentViewType> content;
    std::optional<DetailViewType> detail;

    WindowSelectionSnapshot() = default;
    WindowSelectionSnapshot(std::optional<ContentViewType> content, std::optional<DetailViewType> detail);

    QJsonObject toJson() const;
    static WindowSelectionSnapshot fromJson(const QJsonObject& object);

    // The parts whose objects still resolve, each on its own: an object that
    // is gone, of another kind, or an archived conversation gives an absent part.
    std::pair<std::optional<ContentViewType>, std::optional<DetailViewType>>
    resolve(SelectionResolver& store) const;
    static std::optional<ContentViewType> resolve(const ContentViewType& content, SelectionResolver& store);
    static std::optional<DetailViewType> resolve(const DetailViewType& detail, SelectionResolver& store);

    friend bool operator==(const WindowSelectionSnapshot&, const WindowSelectionSnapshot&) = default;
};

size_t qHash(const WindowSelectionSnapshot& snapshot, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(WindowSelectionSnapshot)
