/*
 * Builds message records as JSON, turns them into bubbles and checks the texts, tools, menus and
 * widths that come out. The bubbles are drawn from bob's side: a record sent by alice is incoming,
 * one sent by bob is his own. Content arrives through the event loop, so show() first waits for
 * the label named opening to go, and the tests look up child widgets by object name after that.
 * The helpers for sender line, report target, body kind and location text are called directly,
 * without a widget. The last test runs the incoming content view against a fake server whose
 * answer changes while the view is open.
 */
#include "tarvo_messenger/bubbles/message_bubble.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/bubbles/bubble_rules.h"
#include "tarvo_messenger/bubbles/incoming_content.h"
#include "tarvo_messenger/incoming_processing.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/post_view.h"
#include "tests/support/fake_requester.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// The length matters: the processing view is refused for a short id such as "abc". Records from
// textMessage share this id unless a test overwrites it.
const std::string kMessageId(64, 'a');

// Builds an unsealed, delivered record. The body is base64 of the UTF-8 text, the empty transforms
// list means nothing has to be opened, and the sequence marks it as sent; tests erase or replace
// these fields to get pending, broken or sealed messages.
ordered_json textMessage(const std::string& from, const std::string& to, const QString& text,
                         const char* type = "text/plain") {
    return ordered_json{{"id", kMessageId},
                        {"client_message_id", "0123456789abcdef0123456789abcdef"},
                        {"sequence", 5},
                        {"sender_id", from},
                        {"recipient_id", to},
                        {"chat_id", ""},
                        {"content",
                         {{"version", 1},
                          {"content_type", type},
                          {"body", toStd(toBase64(text.toUtf8()))},
                          {"transforms", ordered_json::array()}}}};
}

// Collects the text of labels at any depth. isVisibleTo asks whether a label would show once the
// widget does, so hidden labels are skipped without the result depending on the window being on
// screen.
QStringList labelTexts(const QWidget& widget) {
    QCoreApplication::processEvents();  // widgets added to a shown layout show on the next turn
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&widget)) texts.append(label->text());
    }
    return texts;
}

// Matches substrings, so a label that puts the text among other words still counts. With no labels
// at all the result is false.
bool anyContains(const QStringList& texts, const QString& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); });
}

// Serves as a key callback that finishes at once. The value is taken by value, so the coroutine
// holds its own copy; the target must outlive the call.
QCoro::Task<void> remember(QString value, QString* into) {
    *into = value;
    // This makes the function a coroutine; without it there would be no Task to return.
    co_return;
}

class MessageBubbleTest : public test::DhFixture {
protected:
    // Both handlers are set though they do nothing, so menus are built with report and block
    // available. The reply handler stays unset. The controller is a plain pointer into the
    // fixture, so a bubble must not outlive the test.
    BubbleContext context() {
        BubbleContext c;
        c.dh = bob.dh.get();
        c.onReport = [] {};
        c.onBlock = [] {};
        return c;
    }
    // Returns a bubble whose content has settled. The wait is an EXPECT because an ASSERT returns
    // without a value and cannot be used in a function that returns one; a test goes on after a
    // timeout and may then fail on the missing content too.
    std::unique_ptr<MessageBubble> show(BubbleContext c, const ordered_json& message) {
        auto bubble = std::make_unique<MessageBubble>(std::move(c), message);
        // The width leaves room beyond the bubble's cap, and the placement test counts on 800 when
        // it takes 400 as the middle.
        bubble->resize(800, 300);
        bubble->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !bubble->findChild<QLabel*>(u"opening"_s); }, 2000));
        return bubble;
    }
};

// The display name wins over the sender id, and a bot id puts the AI mark in front of either.
TEST_F(MessageBubbleTest, SenderLines) {
    ordered_json bot = textMessage("helper", "bob", u"hi"_s);
    bot["bot_id"] = "b1";
    EXPECT_EQ(senderLine(bot, u"Helper"_s), u"AI · Helper"_s);
    EXPECT_EQ(senderLine(bot, std::nullopt), u"AI · helper"_s);
    EXPECT_EQ(senderLine(textMessage("a", "b", u"x"_s), u"Ada"_s), u"Ada"_s);
    // A person without a known name gets no line at all, where a bot falls back to its sender id.
    EXPECT_FALSE(senderLine(textMessage("a", "b", u"x"_s), std::nullopt));
}

// A target takes "id" before the older-style "_id", so a record with "m1" and "old" reports m1.
// The sender becomes the reported user, for bots as well.
TEST_F(MessageBubbleTest, ReportTargets) {
    struct Case {
        ordered_json message;
        bool ai;
        std::optional<QString> messageId;
        std::optional<QString> userId;
    };
    const Case cases[] = {
        {{{"id", "m1"}, {"_id", "old"}, {"sender_id", "bob"}}, false, u"m1"_s, u"bob"_s},
        {{{"_id", "old"}, {"sender_id", "bob"}}, false, u"old"_s, u"bob"_s},
        {{{"id", "m2"}, {"sender_id", "helper"}, {"bot_id", "b1"}}, true, u"m2"_s, u"helper"_s},
        // An empty bot id is no bot; a record without ids names nobody.
        {{{"bot_id", ""}}, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Prints the record with a failure, since the cases have no names.
        SCOPED_TRACE(c.message.dump());
        const ReportTarget target = messageReportTarget(c.message);
        EXPECT_EQ(target.ai, c.ai);
        EXPECT_EQ(target.messageId, c.messageId);
        EXPECT_EQ(target.userId, c.userId);
        EXPECT_FALSE(target.processingId);
    }
}

// The body is chosen by the exact content type, but a moderated record is shown as removed
// whatever its type.
TEST_F(MessageBubbleTest, BodiesByContentType) {
    ordered_json voice = textMessage("alice", "bob", u""_s, "application/vnd.tarvo.voice+json");
    EXPECT_EQ(bubbleBody(voice), BubbleBody::Voice);
    voice["moderated"] = true;
    EXPECT_EQ(bubbleBody(voice), BubbleBody::Removed);
    EXPECT_EQ(bubbleBody(textMessage("a", "b", u""_s, "application/vnd.tarvo.file+json")), BubbleBody::File);
    EXPECT_EQ(bubbleBody(textMessage("a", "b", u""_s, "text/plain; format=tarvo-location-v1")), BubbleBody::Location);
    // Only the space after the semicolon is missing here, and the record already falls back to
    // plain text.
    EXPECT_EQ(bubbleBody(textMessage("a", "b", u""_s, "text/plain;format=tarvo-location-v1")), BubbleBody::Text);

    // voice still carries the moderated flag, so the widget has to show the notice and must not
    // build the voice part.
    auto removed = show(context(), voice);
    EXPECT_TRUE(anyContains(labelTexts(*removed), l10n::tr("safety_removed")));
    EXPECT_EQ(removed->findChild<QLabel*>(u"voicePlaceholder"_s), nullptr);
}

TEST_F(MessageBubbleTest, LocationText) {
    // The expected time goes through the local zone like the result, so the test holds in whatever
    // zone it runs.
    const QDateTime captured = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 7), Qt::UTC).toLocalTime();
    const std::optional<QStringList> arguments = locationArguments(
        u"{\"latitude\":52.5,\"longitude\":-13.4,\"accuracy_m\":12.6,\"captured_at\":\"2024-05-01T12:00:00.007Z\"}"_s);
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments,
              (QStringList{u"52.500000"_s, u"-13.400000"_s, u"13"_s, captured.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s)}));
    // Six fraction digits have to survive: .007250 may not shrink to the milliseconds .007.
    const auto micros = locationArguments(
        u"{\"latitude\":1,\"longitude\":2,\"accuracy_m\":3,\"captured_at\":\"2024-05-01T12:00:00.007250Z\"}"_s);
    ASSERT_TRUE(micros);
    EXPECT_TRUE(micros->at(3).endsWith(u".007250"_s));
    // An array instead of an object, text that is not JSON, and a latitude of 95, beyond the limit
    // of 90 degrees.
    for (const QString& bad :
         {u"[]"_s, u"not json"_s,
          u"{\"latitude\":95,\"longitude\":0,\"accuracy_m\":1,\"captured_at\":\"2024-05-01T12:00:00Z\"}"_s}) {
        EXPECT_FALSE(locationArguments(bad)) << bad.toStdString();
        EXPECT_EQ(locationText(bad), l10n::tr("action_invalid"));
    }
}

// Starts from a record that qualifies and changes one thing at a time, so each refusal has a
// single cause.
TEST_F(MessageBubbleTest, ProcessingViewOnlyForIncomingUnsealedMessagesToTheUser) {
    const ordered_json incoming = textMessage("alice", "bob", u"x"_s);
    EXPECT_TRUE(showsProcessing(incoming, u"bob"_s, false, false));
    // Either flag is enough on its own to refuse the view.
    EXPECT_FALSE(showsProcessing(incoming, u"bob"_s, true, false));
    EXPECT_FALSE(showsProcessing(incoming, u"bob"_s, false, true));
    ordered_json sealed = incoming;
    // One entry in transforms makes the message count as sealed, although the body is unchanged.
    sealed["content"]["transforms"] = ordered_json::array({{{"id", "vex-dh-p256"}}});
    EXPECT_FALSE(showsProcessing(sealed, u"bob"_s, false, false));
    ordered_json shortId = incoming;
    shortId["id"] = "abc";
    EXPECT_FALSE(showsProcessing(shortId, u"bob"_s, false, false));
    // The recipient is a community rather than bob, yet a channel post counts as addressed to him.
    // The same record with chat type direct does not.
    ordered_json community = textMessage("alice", "community:0123456789abcdef0123456789abcdef", u"x"_s);
    community["chat_id"] = "0123456789abcdef0123456789abcdef";
    community["chat_type"] = "channel";
    EXPECT_TRUE(showsProcessing(community, u"bob"_s, false, false));
    community["chat_type"] = "direct";
    EXPECT_FALSE(showsProcessing(community, u"bob"_s, false, false));

    // The same rule seen in the widget: alice's message is wrapped in the switching view, while
    // bob's own text goes straight into a post view.
    auto bubble = show(context(), incoming);
    EXPECT_NE(bubble->findChild<IncomingContent*>(), nullptr) << labelTexts(*bubble).join(u'|').toStdString();
    auto own = show(context(), textMessage("bob", "alice", u"mine"_s));
    EXPECT_EQ(own->findChild<IncomingContent*>(), nullptr);
    EXPECT_NE(own->findChild<PostView*>(), nullptr);
}

TEST_F(MessageBubbleTest, MenusAndSendState) {
    auto incoming = show(context(), textMessage("alice", "bob", u"hello"_s));
    auto* menu = incoming->findChild<QToolButton*>(u"reportMenu"_s);
    ASSERT_NE(menu, nullptr);
    // Two entries for a message from someone else; bob's own message below has just one.
    EXPECT_EQ(menu->menu()->actions().size(), 2);
    EXPECT_TRUE(anyContains(labelTexts(*incoming), l10n::tr("s116")));

    auto own = show(context(), textMessage("bob", "alice", u"mine"_s));
    ASSERT_NE(own->findChild<QToolButton*>(u"reportMenu"_s), nullptr);
    EXPECT_EQ(own->findChild<QToolButton*>(u"reportMenu"_s)->menu()->actions().size(), 1);
    // context() sets no reply handler, and no reply button is built here.
    EXPECT_EQ(own->findChild<QToolButton*>(u"replyButton"_s), nullptr);

    ordered_json queued = textMessage("bob", "alice", u"later"_s);
    // Without a sequence the record counts as not yet sent: the bubble is pending, has no report
    // menu and lacks the s116 text that the delivered message shows.
    queued.erase("sequence");
    auto pending = show(context(), queued);
    EXPECT_TRUE(pending->pending());
    EXPECT_EQ(pending->findChild<QToolButton*>(u"reportMenu"_s), nullptr);
    EXPECT_FALSE(anyContains(labelTexts(*pending), l10n::tr("s116")));
}

TEST_F(MessageBubbleTest, WidthAndPlacement) {
    // The text is one word of 400 letters with no space to break at, and the bubble still has to
    // keep to the cap.
    auto narrow = show(context(), textMessage("alice", "bob", QString(400, u'w')));
    EXPECT_LE(narrow->findChild<QFrame*>(u"bubble"_s)->width(), MessageBubble::kMaxWidth);
    BubbleContext wide = context();
    // The same text with the wide flag set must pass the cap, which shows that the flag and not
    // the text decides.
    wide.wide = true;
    auto channel = show(wide, textMessage("alice", "bob", QString(400, u'w')));
    EXPECT_GT(channel->findChild<QFrame*>(u"bubble"_s)->width(), MessageBubble::kMaxWidth);
    auto own = show(context(), textMessage("bob", "alice", u"r"_s));
    const QFrame* frame = own->findChild<QFrame*>(u"bubble"_s);
    EXPECT_TRUE(frame->property("mine").toBool());
    // The widget is 800 wide, so an own bubble has to begin in the right half.
    EXPECT_GT(frame->x(), 400);
}

TEST_F(MessageBubbleTest, ATextWidensItsBubbleBeforeItWraps) {
    // A sentence that fits the cap stays on one line; the bubble is as wide as
    // the text, not the narrow guess of a wrapping label.
    auto sentence = show(context(), textMessage("alice", "bob", u"Are we still on for tomorrow?"_s));
    const auto* line = sentence->findChild<QLabel*>(u"postText"_s);
    ASSERT_NE(line, nullptr);
    const int lineHeight = qRound(PostView::kFontSize * PostView::kLineHeight);
    // One line, 1.55 font sizes tall (the font's own spacing is about 1.4 of its size).
    const int oneLine = line->heightForWidth(line->width());
    // The measured height must lie between the font size and the intended line height, with 3
    // pixels of slack for rounding. Two lines would not fit in that range.
    EXPECT_GE(oneLine, PostView::kFontSize);
    EXPECT_LE(oneLine, lineHeight + 3);
    const int narrow = sentence->findChild<QFrame*>(u"bubble"_s)->width();
    EXPECT_LT(narrow, MessageBubble::kMaxWidth);

    // Each piece is 30 letters, a space and "word", 35 characters; eight of them make 280, enough
    // to reach the cap and wrap.
    auto paragraph = show(context(), textMessage("alice", "bob", QString(30, u'x').append(u" word"_s).repeated(8)));
    const QFrame* capped = paragraph->findChild<QFrame*>(u"bubble"_s);
    EXPECT_EQ(capped->width(), MessageBubble::kMaxWidth);
    // Wrapped lines sit 1.55 font sizes apart, not 1.55 of the font's own line spacing.
    const auto* wrapped = paragraph->findChild<QLabel*>(u"postText"_s);
    const int height = wrapped->heightForWidth(wrapped->width());
    // The line count comes from the measured height, so it does not depend on where the font
    // breaks the text. Each line may be off by one pixel: six lines of 22 pixels would have to
    // measure 126 to 138.
    const int lines = qRound(double(height) / oneLine);
    EXPECT_GE(lines, 4);
    EXPECT_NEAR(height, lines * oneLine, lines);
}

TEST_F(MessageBubbleTest, ActionsShowOnHoverOrFocusAndInTheContextMenu) {
    int replies = 0;
    int reports = 0;
    int blocks = 0;
    BubbleContext c = context();
    c.onReply = [&replies] { ++replies; };
    c.onReport = [&reports] { ++reports; };
    c.onBlock = [&blocks] { ++blocks; };
    auto bubble = show(c, textMessage("alice", "bob", u"hello there"_s));
    auto* tools = bubble->findChild<QWidget*>(u"bubbleTools"_s);
    ASSERT_NE(tools, nullptr);
    EXPECT_FALSE(tools->isVisible());

    // The event is sent by hand, so the test needs no real pointer and works wherever the window
    // is placed.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(bubble.get(), &enter);
    EXPECT_TRUE(tools->isVisible());
    // Beside the bubble, not over its text.
    EXPECT_GE(tools->x(), bubble->findChild<QFrame*>(u"bubble"_s)->geometry().right());
    for (const QString& name : {u"replyButton"_s, u"shareMessage"_s, u"copyMessage"_s, u"reportMenu"_s}) {
        auto* button = tools->findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        EXPECT_TRUE(button->isVisible()) << name.toStdString();
        EXPECT_FALSE(button->toolTip().isEmpty());
        // A screen reader has to announce the same words that the tooltip shows.
        EXPECT_EQ(button->accessibleName(), button->toolTip());
    }
    tools->findChild<QToolButton*>(u"replyButton"_s)->click();
    EXPECT_EQ(replies, 1);
    tools->findChild<QToolButton*>(u"copyMessage"_s)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"hello there"_s);
    // The tools must be hidden again before the focus step, or the wait there would pass on what
    // the hover left behind.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bubble.get(), &leave);
    EXPECT_FALSE(tools->isVisible());

    // The keyboard reaches the same tools through the bubble's focus.
    bubble->activateWindow();
    // A widget gets focus only in an active window, and activation is reported through the event
    // loop, hence the wait below instead of a direct check.
    bubble->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tools->isVisible(); }, 1000));

    // The menu key opens every entry as a menu.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(4, 4), QPoint(4, 4));
    QCoreApplication::sendEvent(bubble.get(), &menuKey);
    // sendEvent has returned while the menu is still open, so it can be looked up and used from
    // here. A menu that blocked until closed would hold up the test.
    auto* menu = bubble->findChild<QMenu*>(u"bubbleMenu"_s);
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        // Entries are compared by object name, which keeps the check free of translated texts;
        // separators carry no entry and are left out.
        if (!action->isSeparator()) entries.append(action->objectName());
    }
    EXPECT_EQ(entries, (QStringList{u"reply"_s, u"share"_s, u"copy"_s, u"report"_s, u"block"_s}));
    menu->findChild<QAction*>(u"block"_s)->trigger();
    menu->findChild<QAction*>(u"report"_s)->trigger();
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(reports, 1);
    menu->close();

    // A pending message offers neither report nor block; a file has no text to share.
    ordered_json queued = textMessage("bob", "alice", u"later"_s);
    queued.erase("sequence");
    auto pending = show(c, queued);
    QCoreApplication::sendEvent(pending.get(), &menuKey);
    auto* pendingMenu = pending->findChild<QMenu*>(u"bubbleMenu"_s);
    ASSERT_NE(pendingMenu, nullptr);
    EXPECT_EQ(pendingMenu->findChild<QAction*>(u"report"_s), nullptr);
    EXPECT_NE(pendingMenu->findChild<QAction*>(u"copy"_s), nullptr);
    pendingMenu->close();
}

TEST_F(MessageBubbleTest, OpeningFailureShowsTheKeyButton) {
    ordered_json broken = textMessage("alice", "bob", u"x"_s);
    broken.erase("client_message_id");  // a malformed record: no DhError
    QString step;
    BubbleContext c = context();
    // The coroutine is a free function that receives the pointer as an argument, so it does not
    // rely on captures of a lambda that may be gone when it runs.
    c.onKeys = [&step](QString s) { return remember(std::move(s), &step); };
    auto bubble = show(c, broken);
    EXPECT_TRUE(anyContains(labelTexts(*bubble), l10n::tr("s114")));
    auto* keys = bubble->findChild<QPushButton*>(u"keysButton"_s);
    ASSERT_NE(keys, nullptr);
    keys->click();
    // The click may start the callback through the event loop, so the value is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !step.isEmpty(); }, 1000));
    EXPECT_EQ(step, u"keys"_s);
}

TEST_F(MessageBubbleTest, DrawingTwiceOpensOnce) {
    pairUp(false);
    alice.send(u"bob"_s, u"sealed hello"_s);
    // The record is still sealed here; nothing has drawn it yet, so the counter connected below
    // starts before the first opening.
    const ordered_json sealed = bob.receiveLast();
    int opened = 0;
    QObject::connect(bob.dh.get(), &DhController::messageOpened, [&opened](const ordered_json&) { ++opened; });
    auto first = show(context(), sealed);
    auto second = show(context(), sealed);
    // The second bubble shows the plain text while the count stays at one, so it used the result
    // of the first opening.
    EXPECT_TRUE(anyContains(labelTexts(*second), u"sealed hello"_s));
    EXPECT_EQ(opened, 1);
}

TEST(IncomingContentTest, TogglesBetweenVersions) {
    test::FakeRequester server;
    ordered_json answer = ordered_json::object();
    // The handler reads answer by reference: assigning to it later changes what the server says.
    // The empty object stands for no result so far.
    server.setHandler([&answer](const test::FakeRequester::Request&) { return answer; });
    IncomingProcessing processing(server, std::chrono::milliseconds(10));
    const QString id = QString(64, u'b');
    // The label is handed to its parent, which deletes it, so the view can replace its content
    // freely.
    const auto render = [](const QString& text, const std::optional<QString>&, bool, QWidget* parent) -> QWidget* {
        return new QLabel(text, parent);
    };
    IncomingContent view(processing, id, u"original"_s, render);
    view.show();
    EXPECT_FALSE(view.showsProcessed());
    EXPECT_TRUE(anyContains(labelTexts(view), u"original"_s));
    EXPECT_FALSE(anyContains(labelTexts(view), l10n::tr("incoming_processed")));

    // Results are keyed by message id. This one is complete, has an applied step and brings a body
    // in base64, as in a message's content.
    answer = {{"enabled", true},
              {"results",
               {{id.toStdString(),
                 {{"state", "complete"},
                  {"steps", {{{"status", "applied"}}}},
                  {"content", {{"content_type", "text/plain"}, {"body", "cHJvY2Vzc2Vk"}}}}}}}};
    // The view switches to the processed text by itself; toggle() has not been called yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.showsProcessed(); }, 3000));
    EXPECT_TRUE(anyContains(labelTexts(view), u"processed"_s));
    EXPECT_TRUE(anyContains(labelTexts(view), l10n::tr("incoming_processed")));
    view.toggle();
    EXPECT_TRUE(anyContains(labelTexts(view), u"original"_s));
    // The marker stays while the original is shown, since a processed version still exists to go
    // back to.
    EXPECT_TRUE(anyContains(labelTexts(view), l10n::tr("incoming_processed")));
    view.toggle();
    EXPECT_TRUE(view.showsProcessed());
}

}  // namespace
}  // namespace tarvo
