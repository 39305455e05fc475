/*
 * Checks which toolbar controls the chat screen offers, in which order, and which of them are
 * disabled, and also the width from which both panes show. One helper builds the context of an
 * open chat, another reduces the result of toolbarItems to its control ids, and tables of cases
 * run through both. The expected vectors are compared whole, so a control that is added, dropped
 * or moved fails the cases that show it.
 */
#include "tarvo_messenger/chat/chat_toolbar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvo_messenger/chat/chat_screen_state.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using C = ToolbarControl;

// Drops the enabled flag and keeps the order, so a disabled control still counts as shown.
std::vector<C> shown(const ChatScreenState& state, const ToolbarContext& context) {
    std::vector<C> controls;
    for (const ToolbarItem& item : toolbarItems(state, context)) controls.push_back(item.control);
    return controls;
}

// The peer fields have to agree with the mode and the community flag: a legacy chat gets an empty
// chat id, and a community gets a prefixed entryPeer with an empty peerAddress. So chat("dh") has
// bob in both peer fields, while chat("cloud", true) has the community peer and no address.
ToolbarContext chat(const char* mode, bool community = false, bool presentation = false) {
    ToolbarContext context;
    context.presentation = presentation;
    context.desktopHost = true;
    context.entryMode = QString::fromLatin1(mode);
    context.entryCommunity = community;
    context.entryChatId = QString::fromLatin1(mode) == u"legacy"_s ? QString() : u"0123456789abcdef0123456789abcdef"_s;
    context.entryPeer = community ? u"community:0123456789abcdef0123456789abcdef"_s : u"bob"_s;
    context.peerAddress = community ? QString() : u"bob"_s;
    return context;
}

TEST(ChatToolbarTest, ShownControlsInOrderPerView) {
    ChatScreenState list;
    ChatScreenState open;
    open.showingList = false;
    open.openKey = u"@0123456789abcdef0123456789abcdef"_s;
    struct Case {
        const char* name;
        ChatScreenState state;
        ToolbarContext context;
        std::vector<C> expected;
    };
    // The two list contexts differ in presentation alone, which makes Communities the one control
    // that this flag adds to the list.
    ToolbarContext listContext;
    listContext.desktopHost = true;
    ToolbarContext listWithPresentation = listContext;
    listWithPresentation.presentation = true;
    // Call appears for cloud and dh but not for otp, legacy or a community. Keys belongs to dh and
    // legacy, Pad to otp. A community has no Safety and gets its own menu and info in place of
    // ChatMenu.
    const std::vector<Case> cases = {
        {"list",
         list,
         listContext,
         {C::Search, C::Minimize, C::Quit, C::Agents, C::CallHistory, C::Settings, C::Notifications, C::Sync,
          C::SignOut}},
        {"list with presentation",
         list,
         listWithPresentation,
         {C::Communities, C::Search, C::Minimize, C::Quit, C::Agents, C::CallHistory, C::Settings, C::Notifications,
          C::Sync, C::SignOut}},
        {"cloud",
         open,
         chat("cloud", false, true),
         {C::AddContact, C::Search, C::Media, C::Safety, C::Minimize, C::Quit, C::Agents, C::Call, C::Notifications,
          C::ChatMenu, C::Sync, C::SignOut}},
        {"dh",
         open,
         chat("dh"),
         {C::Search, C::Media, C::Safety, C::Minimize, C::Quit, C::Agents, C::Call, C::Notifications, C::Keys,
          C::ChatMenu, C::Sync, C::SignOut}},
        {"otp",
         open,
         chat("otp"),
         {C::Search, C::Media, C::Safety, C::Minimize, C::Quit, C::Agents, C::Notifications, C::Pad, C::ChatMenu,
          C::Sync, C::SignOut}},
        {"legacy",
         open,
         chat("legacy"),
         {C::Search, C::Media, C::Safety, C::Minimize, C::Quit, C::Agents, C::Notifications, C::Keys, C::ChatMenu,
          C::Sync, C::SignOut}},
        {"community",
         open,
         chat("cloud", true, true),
         {C::Search, C::Media, C::Minimize, C::Quit, C::Agents, C::Notifications, C::CommunityMenu, C::CommunityInfo,
          C::Sync, C::SignOut}},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.state, c.context), c.expected) << c.name;
}

TEST(ChatToolbarTest, DisabledControlsStayVisible) {
    ChatScreenState state;
    state.showingList = false;
    state.openKey = u"@0123456789abcdef0123456789abcdef"_s;
    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain pointer. Each row sets at most one flag, so it
        // pins down the effect of that flag alone.
        void (*change)(ChatScreenState&);
        std::vector<C> disabled;
    };
    // The disabled controls are listed in toolbar order, since the loop below collects them that
    // way. A dh chat is used because it shows both Call and Keys.
    const std::vector<Case> cases = {
        {"idle", [](ChatScreenState&) {}, {}},
        {"leaving", [](ChatScreenState& s) { s.leaving = true; }, {C::Agents, C::Keys, C::SignOut}},
        {"call busy", [](ChatScreenState& s) { s.callBusy = true; }, {C::SignOut}},
        {"a call exists", [](ChatScreenState& s) { s.hasCall = true; }, {C::Call}},
        {"sending", [](ChatScreenState& s) { s.sending = true; }, {C::Keys, C::ChatMenu}},
        {"deleting", [](ChatScreenState& s) { s.deleting = true; }, {C::ChatMenu}},
        {"refreshing", [](ChatScreenState& s) { s.refreshing = true; }, {C::Sync}},
    };
    for (const Case& c : cases) {
        ChatScreenState changed = state;
        c.change(changed);
        std::vector<C> disabled;
        for (const ToolbarItem& item : toolbarItems(changed, chat("dh"))) {
            if (!item.enabled) disabled.push_back(item.control);
        }
        EXPECT_EQ(disabled, c.disabled) << c.name;
        EXPECT_EQ(shown(changed, chat("dh")), shown(state, chat("dh"))) << c.name;
    }
    // Settings is on the list's toolbar but not on an open chat's, so its reaction to a busy call
    // needs a state that still shows the list.
    ChatScreenState list;
    list.callBusy = true;
    std::vector<C> disabled;
    for (const ToolbarItem& item : toolbarItems(list, ToolbarContext{})) {
        if (!item.enabled) disabled.push_back(item.control);
    }
    EXPECT_EQ(disabled, (std::vector<C>{C::Settings, C::SignOut}));
}

TEST(ChatToolbarTest, BothPanesFromExactly850) {
    struct Case {
        double width;
        bool both;
    };
    // The limit is inclusive and not rounded: 850 passes, 849.9 does not. Ordered comparisons with
    // NaN are false, so width >= 850 refuses it, while a negated width < 850 would let it through.
    const std::vector<Case> cases = {
        {850, true}, {849.9, false}, {1200, true}, {0, false}, {std::numeric_limits<double>::quiet_NaN(), false}};
    for (const Case& c : cases) EXPECT_EQ(showsBothPanes(c.width), c.both) << c.width;
}

}  // namespace
}  // namespace tarvo
