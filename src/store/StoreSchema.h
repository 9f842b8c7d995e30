#pragma once

// What the store engine must know of the tables a store holds, handed to it
// as data by the layer that owns them (the model's Schema): the steps that
// build them, in order, each leaving the PRAGMA user_version it names. The
// engine judges a header by them (whether tables are exactly those some
// version of the app makes) and knows nothing of the entities.
//
// The header's marks and the stamp are the engine's own: every store of the
// app carries applicationId (damagedApplicationId once a damage is kept in
// its header), and every write transaction runs StoreStamp::advanceSql.

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <vector>

class StoreSchema {
public:
    static constexpr int applicationId = 0x5a6f7276;
    static constexpr int damagedApplicationId = 0x5a6f7244;

    struct Step {
        int version;     // the user_version after it ran
        const char* sql; // statements separated by ';'
    };

    explicit StoreSchema(std::vector<Step> steps) : m_steps(std::move(steps)) {}
    StoreSchema(const StoreSchema&) = delete;
    StoreSchema& operator=(const StoreSchema&) = delete;

    const std::vector<Step>& steps() const { return m_steps; }
    int currentVersion() const { return m_steps.empty() ? 0 : m_steps.back().version; }
    // The schema each version's steps make, entry by entry as SQLite keeps it
    // (what two stores made by the same steps share exactly); made once, in
    // memory, when first asked.
    const std::map<int, QStringList>& entriesOfVersions() const;
    // The tables a store of `version` has: those of the steps up to it.
    QSet<QString> tablesOfVersion(int version) const;

private:
    void make() const;

    std::vector<Step> m_steps;
    mutable std::once_flag m_made;
    mutable std::map<int, QStringList> m_entries;
    mutable std::map<int, QSet<QString>> m_tables;
};
