/*
 * Keeps a fixed list of rows and two identifiers: the value the sheet opened with, which stays
 * put, and the highlight, which moves. The filter is worked out anew from the search text on each
 * call and narrows what move walks through. Shortcut labels, digits and the height use the full
 * list, so a digit means the same row whatever is typed.
 */
#include "conversation/InputBarPickerList.h"

#include "support/Log.h"

#include <algorithm>

// m_selection copies the member because the parameter has been moved from by then; this relies on
// m_selectedID being declared before m_selection.
InputBarPickerList::InputBarPickerList(std::vector<InputBarPickerRow> rows, std::optional<QString> selectedID)
    : m_rows(std::move(rows)), m_selectedID(std::move(selectedID)), m_selection(m_selectedID) {}

std::vector<InputBarPickerRow> InputBarPickerList::filteredRows(const QString& searchText) const {
    if (searchText.isEmpty())
        return m_rows;
    std::vector<InputBarPickerRow> result;
    for (const InputBarPickerRow& row : m_rows)
        if (row.title.contains(searchText, Qt::CaseInsensitive) ||
            (row.subtitle && row.subtitle->contains(searchText, Qt::CaseInsensitive)))
            result.push_back(row);
    return result;
}

std::optional<QString> InputBarPickerList::shortcutLabel(const QString& rowID) const {
    Z_TRACE();
    const auto it =
        std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& row) { return row.id == rowID; });
    const auto position = it - m_rows.begin();
    if (it == m_rows.end() || position > 8)
        return std::nullopt;
    return QStringLiteral("\u2318") + QString::number(position + 1);
}

QString InputBarPickerList::selectedTitle() const {
    if (m_selectedID)
        for (const InputBarPickerRow& row : m_rows)
            if (row.id == *m_selectedID)
                return row.title;
    return QStringLiteral("Not selected");
}

void InputBarPickerList::move(int delta, const QString& searchText) {
    Z_TRACE();
    const std::vector<InputBarPickerRow> rows = filteredRows(searchText);
    if (rows.empty())
        return;
    const auto it = m_selection ? std::find_if(rows.begin(), rows.end(),
                                               [&](const auto& row) { return row.id == *m_selection; })
                                : rows.end();
    // With no highlight, or one that is filtered away, a positive delta enters at the first row
    // and any other at the last.
    if (it == rows.end()) {
        m_selection = delta >= 1 ? rows.front().id : rows.back().id;
        return;
    }
    const int last = int(rows.size()) - 1;
    // With 3 rows, position 2 and delta 1 give 3, clamped to 2, so the highlight stays on the last
    // row.
    const int position = std::clamp(int(it - rows.begin()) + delta, 0, last);
    m_selection = rows[size_t(position)].id;
}

int InputBarPickerList::idealHeight() const {
    // 5 rows give 188, raised to 200; 10 give 348; 16 give 540, cut to 520.
    return std::clamp(28 + 32 * int(m_rows.size()), 200, 520);
}

std::optional<QString> InputBarPickerList::rowForDigit(int digit) const {
    if (digit < 1 || digit > 9 || digit > int(m_rows.size()))
        return std::nullopt;
    return m_rows[size_t(digit - 1)].id;
}
