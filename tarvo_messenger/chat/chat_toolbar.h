#pragma once

#include <QString>
#include <vector>

namespace tarvo {

struct ChatScreenState;
struct ChatEntry;

// The chat screen's toolbar controls, in the order they stand.
enum class ToolbarControl {
    Communities,  // only with a presentation, while the list is shown
    AddContact,   // only with a presentation, while a direct chat is open
    Search,
    Media,
    Safety,
    Minimize,
    Quit,
    Agents,
    CallHistory,
    Call,
    Settings,
    Notifications,
    Pad,
    Keys,
    CommunityMenu,
    CommunityInfo,
    ChatMenu,
    Sync,
    SignOut,
};

// What decides which controls show and which are enabled, besides the state.
struct ToolbarContext {
    bool presentation = false;
    bool desktopHost = false;
    // Entry of the open key; meaningful only while a chat is open.
    QString entryPeer;
    QString entryChatId;
    QString entryMode;  // "cloud", "dh", "otp" or "legacy"
    bool entryCommunity = false;
    // The trimmed peer address of the open chat.
    QString peerAddress;
};

struct ToolbarItem {
    ToolbarControl control;
    // Tooltip localisation key.
    QString key;
    bool enabled;
    bool operator==(const ToolbarItem&) const = default;
};

// The shown controls in order, each with whether it is enabled.
std::vector<ToolbarItem> toolbarItems(const ChatScreenState& state, const ToolbarContext& context);

// Every control with its tooltip key, in order; shown or not.
const std::vector<std::pair<ToolbarControl, QString>>& toolbarControls();

// Body widths from this on show the list and the chat side by side.
inline constexpr double kTwoPaneWidth = 850;
// Width of the list pane beside the chat.
inline constexpr int kListPaneWidth = 300;

// Both panes at once for a body of this width (logical pixels; NaN: one pane).
bool showsBothPanes(double bodyWidth);

}  // namespace tarvo
