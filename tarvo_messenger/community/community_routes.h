#pragma once

#include <QPointer>

namespace tarvo {

class Navigator;
struct ChatScreenPages;

// Fills the chat screen's community openers with pages pushed on navigator:
// the catalogue completes with the chosen conversation key, the info page
// (and the bot grants it opens) when it has closed. Each finds the navigator
// gone and then completes empty.
void addCommunityPages(ChatScreenPages& pages, QPointer<Navigator> navigator);

}  // namespace tarvo
