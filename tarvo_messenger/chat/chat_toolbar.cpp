/*
 * Decides which toolbar buttons the chat screen shows and which of them can be pressed. One table
 * holds a row for each control with its tooltip key and two rules, and toolbarItems() runs those
 * rules over the screen state and the context of the open chat. toolbarControls() lists the same
 * table without asking the rules, so both results keep the table's order. Nothing is remembered
 * between calls except that fixed list.
 */
#include "tarvo_messenger/chat/chat_toolbar.h"

#include <cmath>

#include "tarvo_messenger/chat/chat_screen_state.h"

namespace tarvo {

namespace {

// Holds references only, so it must not outlive the toolbarItems() call that builds it. The rules
// read the entry fields only after checking that a chat is open, so values left from an earlier
// chat do no harm while the list is shown.
struct Facts {
    const ChatScreenState& state;
    const ToolbarContext& context;

    bool chatOpen() const { return !state.showingList; }
    bool list() const { return state.showingList; }
    bool community() const { return chatOpen() && context.entryCommunity; }
    bool directChat() const { return chatOpen() && !context.entryCommunity; }
    // Also false while the list is shown, so a negated mode() is true there; a rule such as the
    // one for Keys must test chatOpen() as well.
    bool mode(const char* name) const { return chatOpen() && context.entryMode == QLatin1String(name); }
};

using Rule = bool (*)(const Facts&);

// The rules are plain function pointers, so a lambda in the table cannot capture anything and must
// take what it needs from Facts.
struct Row {
    ToolbarControl control;
    const char* key;
    Rule shown;
    Rule disabled;
};

bool always(const Facts&) {
    return true;
}
bool never(const Facts&) {
    return false;
}
bool sendingOrLeaving(const Facts& f) {
    return f.state.sending || f.state.leaving;
}
bool leavingOrCallBusy(const Facts& f) {
    return f.state.leaving || f.state.callBusy;
}

// The one table of the toolbar: control, tooltip key, when shown, when disabled.
const Row kRows[] = {
    {ToolbarControl::Communities, "s187", [](const Facts& f) { return f.context.presentation && f.list(); }, never},
    {ToolbarControl::AddContact, "s095", [](const Facts& f) { return f.context.presentation && f.directChat(); },
     never},
    {ToolbarControl::Search, "tools_search", always, never},
    {ToolbarControl::Media, "tools_media", [](const Facts& f) { return f.chatOpen(); }, never},
    {ToolbarControl::Safety, "safety_title",
     [](const Facts& f) { return f.directChat() && !f.context.entryPeer.isEmpty(); }, never},
    {ToolbarControl::Minimize, "desktop_minimize", [](const Facts& f) { return f.context.desktopHost; }, never},
    {ToolbarControl::Quit, "desktop_quit", [](const Facts& f) { return f.context.desktopHost; }, never},
    {ToolbarControl::Agents, "s239", always, [](const Facts& f) { return f.state.leaving; }},
    {ToolbarControl::CallHistory, "s083", [](const Facts& f) { return f.list(); }, never},
    {ToolbarControl::Call, "s084",
     [](const Facts& f) {
         // An "otp" chat gets no call button, nor does a "cloud" chat whose chat id is still
         // empty.
         return f.directChat() && !f.context.entryChatId.isEmpty() && (f.mode("cloud") || f.mode("dh"));
     },
     [](const Facts& f) { return f.state.hasCall; }},
    {ToolbarControl::Settings, "s085", [](const Facts& f) { return f.list(); }, leavingOrCallBusy},
    {ToolbarControl::Notifications, "s071", always, never},
    {ToolbarControl::Pad, "s086", [](const Facts& f) { return f.mode("otp"); }, sendingOrLeaving},
    {ToolbarControl::Keys, "s087", [](const Facts& f) { return f.chatOpen() && !f.mode("cloud") && !f.mode("otp"); },
     sendingOrLeaving},
    {ToolbarControl::CommunityMenu, "s088", [](const Facts& f) { return f.community(); }, never},
    {ToolbarControl::CommunityInfo, "s090", [](const Facts& f) { return f.community(); }, never},
    {ToolbarControl::ChatMenu, "s091",
     [](const Facts& f) { return f.directChat() && !f.context.peerAddress.isEmpty(); },
     [](const Facts& f) { return f.state.sending || f.state.deleting; }},
    {ToolbarControl::Sync, "s092", always, [](const Facts& f) { return f.state.refreshing; }},
    {ToolbarControl::SignOut, "s093", always, leavingOrCallBusy},
};

}  // namespace

std::vector<ToolbarItem> toolbarItems(const ChatScreenState& state, const ToolbarContext& context) {
    const Facts facts{state, context};
    std::vector<ToolbarItem> items;
    for (const Row& row : kRows) {
        // The disabled rule is asked only for shown rows and is inverted into enabled. With the
        // list shown, no presentation, no desktop host and leaving set, seven items result, of
        // which Agents, Settings and SignOut are disabled.
        if (row.shown(facts)) items.push_back({row.control, QString::fromLatin1(row.key), !row.disabled(facts)});
    }
    return items;
}

const std::vector<std::pair<ToolbarControl, QString>>& toolbarControls() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<std::pair<ToolbarControl, QString>> controls = [] {
        std::vector<std::pair<ToolbarControl, QString>> all;
        for (const Row& row : kRows) all.emplace_back(row.control, QString::fromLatin1(row.key));
        return all;
    }();
    return controls;
}

// The limit itself counts as wide: 850 gives both panes, 849.5 gives one.
bool showsBothPanes(double bodyWidth) {
    // NaN compares false, so an unknown width gets one pane.
    return bodyWidth >= kTwoPaneWidth;
}

}  // namespace tarvo
