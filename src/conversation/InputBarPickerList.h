#pragma once

// The rows of a picker sheet and what the sheet derives from them: the
// search filter, the Ctrl+digit hints, the j/k highlight motion, the header's
// current-value title and the sheet's height. Knows nothing of agents or
// models: rows are identifiers and texts.

#include <QString>

#include <optional>
#include <vector>

// The picture at a row's start: a theme icon name or an application image.
struct InputBarPickerIcon {
    enum class Kind { symbol, asset };
    Kind kind = Kind::symbol;
    QString name;
    static InputBarPickerIcon symbol(const QString& name) { return {Kind::symbol, name}; }
    static InputBarPickerIcon asset(const QString& name) { return {Kind::asset, name}; }
    friend bool operator==(const InputBarPickerIcon&, const InputBarPickerIcon&) = default;
};

struct InputBarPickerRow {
    QString id; // handed to the apply action; unique within one sheet
    QString title;
    std::optional<QString> subtitle;
    InputBarPickerIcon icon;
    friend bool operator==(const InputBarPickerRow&, const InputBarPickerRow&) = default;
};

// Shown when a sheet has no rows at all.
struct InputBarPickerEmptyState {
    QString title;
    QString systemImage;
    QString description;
};

class InputBarPickerList {
public:
    InputBarPickerList(std::vector<InputBarPickerRow> rows, std::optional<QString> selectedID);

    const std::vector<InputBarPickerRow>& rows() const { return m_rows; }
    const std::optional<QString>& selectedID() const { return m_selectedID; }

    // The highlighted row; starts as the current value.
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& id) { m_selection = id; }

    // Rows whose title or subtitle contains the text, case-insensitively; all
    // rows for an empty text (a lone space already filters).
    std::vector<InputBarPickerRow> filteredRows(const QString& searchText) const;
    // "⌘n" by the row's place in the full list, for the first nine rows.
    std::optional<QString> shortcutLabel(const QString& rowID) const;
    // The title of the value the sheet was opened with, or "Not selected".
    QString selectedTitle() const;
    // Moves the highlight within the filtered rows, without wrapping.
    void move(int delta, const QString& searchText);
    // Counts every row, so searching does not resize the sheet.
    int idealHeight() const;
    // The row a Ctrl+digit (1-based) commits, searched or not.
    std::optional<QString> rowForDigit(int digit) const;

private:
    std::vector<InputBarPickerRow> m_rows;
    std::optional<QString> m_selectedID;
    std::optional<QString> m_selection;
};
