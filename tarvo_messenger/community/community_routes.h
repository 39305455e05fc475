#pragma once

namespace tarvo {

class ChatScreen;
class Navigator;

// Answers the chat screen's community intents with pages on navigator: its
// communities action opens the catalogue, whose chosen community the screen
// then opens; a community's info request opens the info page, after which
// the screen returns to the list when the community is no longer subscribed,
// and refreshes. Both must outlive nothing: the pages find either gone.
void connectCommunityPages(ChatScreen& screen, Navigator& navigator);

}  // namespace tarvo
