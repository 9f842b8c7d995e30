#pragma once

// The pages the content and detail columns show, one factory per selection
// kind. The subsystems that build the pages install their factories at
// start-up (the conversation screen, the sidebar's conversation lists, the
// integration panes); a kind without one, or a factory that builds nothing,
// shows the column's empty state.

#include "shell/ContentViewType.h"
#include "shell/DetailViewType.h"

#include <functional>

class QWidget;
class WindowState;

namespace Pages {

// The page of a content selection; it may select a detail through the window state.
using ContentFactory = std::function<QWidget*(const ContentViewType&, WindowState&)>;
using DetailFactory = std::function<QWidget*(const DetailViewType&, WindowState&)>;

void setContentPage(ContentViewType::Kind kind, ContentFactory factory);
void setDetailPage(DetailViewType::Kind kind, DetailFactory factory);

QWidget* makeContentPage(const ContentViewType& content, WindowState& window);
QWidget* makeDetailPage(const DetailViewType& detail, WindowState& window);

// Object names of the empty pages that stand where no page is built:
// "page.project", "page.conversation", …
QString placeholderName(ContentViewType::Kind kind);
QString placeholderName(DetailViewType::Kind kind);

} // namespace Pages
