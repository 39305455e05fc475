/*
 * Plays both ends of a call against a fake server: alice places it, bob's poll finds it, and each
 * test steps the two sides by hand. The sides meet in the server's call record, so a change on one
 * shows on the other after that side has asked the server. Media, ring and clock are fakes that
 * record what they were told or can be made to fail. The checks compare the controller's state,
 * the actions a side has posted and the server's record, because a call may be gone locally while
 * the server still has to be told.
 */
#include "tarvo_messenger/calls/call_controller.h"

#include <gtest/gtest.h>
#include <functional>

#include <QTest>

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/calls/ring_tone.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/fake_chats.h"
#include "tests/tarvo_messenger/calls/call_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::CallFixture;
using test::kCallCloudChat;
using test::kDhChat;

// at() throws when the id is missing, so a malformed record fails the test instead of comparing as
// an empty id.
QString idOf(const ordered_json& record) {
    return fromStd(record.at("id").get<std::string>());
}

class CallControllerTest : public CallFixture {
protected:
    // The side is looked up on each use because tests replace aliceSide and bobSide; a reference
    // kept across such a change would dangle.
    CallController& a() { return *aliceSide->calls; }
    CallController& b() { return *bobSide->calls; }

    // alice calls bob in chatId; bob's poll finds the call. Its id.
    QString ring(const QString& chatId = kDhChat) {
        // alice's side is ringing as soon as start() finishes; bob knows of the call only after
        // his poll.
        await(a().start(chatId, u"bob"_s));
        EXPECT_EQ(aliceSide->state(), u"ringing"_s) << (a().error() ? a().error()->key.toStdString() : "");
        bobSide->poll();
        // The id is empty when the start failed, so later checks on the server's record fail too.
        return a().call() ? idOf(*a().call()) : QString();
    }

    // Queues one reply per entry, used up in order. Once they are gone the fake server answers
    // normally, which is how a scripted failure followed by a successful repeat is set up. An
    // empty list changes nothing.
    void scriptFailures(const std::string& action, const std::vector<test::FakeResponse>& responses) {
        for (const test::FakeResponse& response : responses) server.script("POST", "/api/v1/calls/" + action, response);
    }
};

TEST_F(CallControllerTest, ACallRingsConnectsAndEndsOnBothSides) {
    const QString id = ring();
    const ordered_json placed = serverCall(id);
    EXPECT_EQ(placed.at("offer").at("transforms").size(), 1u) << "the offer is sealed in a dh chat";
    EXPECT_EQ(placed.at("caller_device"), a().callDevice().toStdString());
    EXPECT_TRUE(b().incoming());
    EXPECT_EQ(b().peer(), u"alice"_s);
    EXPECT_EQ(bobSide->host.toasts, QStringList{u"alice"_s});
    ASSERT_EQ(bobSide->rings->played.size(), 1);
    // The second poll sees the same ringing call and must not start another ring.
    bobSide->poll();
    EXPECT_EQ(bobSide->rings->played.size(), 1) << "a call rings once";

    await(b().accept());
    ASSERT_NE(bobSide->media.last, nullptr);
    ASSERT_EQ(bobSide->media.last->remote.size(), 1u);
    EXPECT_EQ(bobSide->media.last->remote[0].first, SdpType::Offer);
    // The server holds the offer sealed, while bob's media session gets the plain description: it
    // was opened on the way.
    EXPECT_EQ(bobSide->media.last->remote[0].second, test::kCallSdp);
    EXPECT_EQ(bobSide->rings->alive, 0) << "accepting stops the ring";
    EXPECT_FALSE(b().incoming());
    EXPECT_TRUE(b().answerApplied());
    EXPECT_EQ(serverCall(id).at("state"), "active");
    EXPECT_EQ(serverCall(id).at("callee_device"), b().callDevice().toStdString());

    // The first poll brings the answer; the second sees the same answer again and must leave the
    // media session alone.
    aliceSide->poll();
    aliceSide->poll();
    ASSERT_EQ(aliceSide->media.last->remote.size(), 1u) << "the answer is applied once";
    EXPECT_EQ(aliceSide->media.last->remote[0].first, SdpType::Answer);
    EXPECT_TRUE(a().answerApplied());

    // An applied answer is not yet a connection; that is reported by the media session.
    aliceSide->media.last->report(MediaConnectionState::Connected);
    EXPECT_TRUE(a().connected());
    a().toggleMute();
    a().toggleMute();
    EXPECT_EQ(aliceSide->media.last->mutes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(a().muted());

    await(b().end());
    EXPECT_EQ(b().call(), nullptr);
    EXPECT_EQ(serverCall(id).at("state"), "ended");
    // Counted before the poll, so that an end or reject sent by alice while she drops the call
    // would show as a difference.
    const auto sentBefore = actions(*aliceSide).size();
    aliceSide->poll();
    EXPECT_EQ(a().call(), nullptr) << "a finished call is dropped at the next poll";
    EXPECT_EQ(aliceSide->media.closed, 1);
    EXPECT_FALSE(a().connected());
    EXPECT_EQ(actions(*aliceSide).size(), sentBefore) << "dropping a finished call sends nothing";
    EXPECT_EQ(a().history().size(), 1u);
}

TEST_F(CallControllerTest, StartAcceptAndAnswerAreRetriedOnceAfterATransportFailureOnly) {
    // The status is 200 but the body is not JSON, so no usable answer came through. This counts as
    // a transport failure, unlike an error reply with a code, which is final.
    const auto garbage = test::FakeResponse::raw(200, "not json");
    // A transport-level failure: sent again with the same body, once.
    scriptFailures("start", {garbage});
    // One bad reply, then the normal server: two posts of start, and the call rings.
    const QString id = ring(kCallCloudChat);
    auto posts = callPosts(*aliceSide);
    ASSERT_EQ(actions(*aliceSide), (std::vector<std::string>{"start", "start"}));
    EXPECT_EQ(posts[0].second, posts[1].second);
    // A search from the end limited to position 0 tests for a prefix without scanning the rest.
    EXPECT_EQ(dumpJson(posts[0].second).rfind(R"({"device":)", 0), 0u) << "the device comes first";

    // Accept and answer have one repeat each, so two bad replies give four posts and no error.
    scriptFailures("accept", {garbage});
    scriptFailures("answer", {garbage});
    await(b().accept());
    EXPECT_EQ(actions(*bobSide), (std::vector<std::string>{"accept", "accept", "answer", "answer"}));
    EXPECT_EQ(b().error(), std::nullopt);
    EXPECT_EQ(serverCall(id).at("state"), "active");

    // End is never repeated, and its failure is ignored.
    scriptFailures("end", {garbage});
    await(b().end());
    const std::vector<std::string> sent = actions(*bobSide);
    EXPECT_EQ(sent.back(), "end");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string("end")), 1);
    // The local call is dropped even though the end got no usable reply.
    EXPECT_EQ(b().call(), nullptr);
}

// Whatever the cause, a failed start leaves a text, no call and a closed media session, and posts
// an end. The lists show where it stopped: without microphone or candidates no start goes out, an
// error reply gives one, and two bad replies use up the single repeat.
TEST_F(CallControllerTest, AFailedStartShowsItsTextAndEndsTheCall) {
    struct Case {
        const char* name;
        std::vector<test::FakeResponse> startResponses;
        bool failOpen;
        bool noCandidates;
        const char* key;
        std::vector<std::string> sent;
    };
    const auto garbage = test::FakeResponse::raw(200, "not json");
    const Case cases[] = {
        {"refused as busy", {test::FakeResponse::error(409, "call_busy")}, false, false, "s364", {"start", "end"}},
        {"server failure is final at once",
         {test::FakeResponse::error(500, "oops")},
         false,
         false,
         "s365",
         {"start", "end"}},
        {"two transport failures", {garbage, garbage}, false, false, "s365", {"start", "start", "end"}},
        {"no microphone", {}, true, false, "call_no_microphone", {"end"}},
        {"no ICE candidates", {}, false, true, "s365", {"end"}},
    };
    for (const Case& c : cases) {
        // A fresh side for each case, so the posted actions and media counters begin empty.
        aliceSide = std::make_unique<test::CallSide>(alice);
        scriptFailures("start", c.startResponses);
        aliceSide->media.failOpen = c.failOpen;
        aliceSide->media.noCandidates = c.noCandidates;
        await(a().start(kCallCloudChat, u"bob"_s));
        EXPECT_EQ(a().error(), l10n::text(c.key)) << c.name;
        EXPECT_EQ(a().call(), nullptr) << c.name;
        EXPECT_FALSE(a().busy()) << c.name;
        EXPECT_EQ(actions(*aliceSide), c.sent) << c.name;
        // The cases stop at different stages, so opened and closed sessions are compared with each
        // other instead of with a fixed number.
        EXPECT_EQ(aliceSide->media.closed, aliceSide->media.opened) << c.name;
    }
}

TEST_F(CallControllerTest, KeyProblemsStopAStartBeforeAnythingIsOffered) {
    // No chat record for the chat: the mode cannot be told.
    await(a().start(u"44444444444444444444444444444444"_s, u"bob"_s));
    EXPECT_EQ(a().error(), l10n::text("s152"));
    EXPECT_FALSE(a().busy());
    EXPECT_EQ(a().call(), nullptr);

    // The own key is locked: the dh chat is not ready.
    aliceSide.reset();
    alice.reopen();
    aliceSide = std::make_unique<test::CallSide>(alice);
    await(a().start(kDhChat, u"bob"_s));
    // The next line reads through the optional, so an empty one has to stop the test here.
    ASSERT_TRUE(a().error().has_value());
    EXPECT_EQ(a().error()->key, u"s157"_s);
    EXPECT_FALSE(a().busy());
    // The keys are checked before the microphone is opened.
    EXPECT_EQ(aliceSide->media.opened, 0);
    // Nothing was offered; only the end of the local record goes out.
    EXPECT_EQ(actions(*aliceSide), std::vector<std::string>{"end"});

    // The bar's dismiss button forgets it.
    aliceSide->calls->dismissError();
    EXPECT_EQ(a().error(), std::nullopt);
}

// The offer is opened before the accept is posted, so a key problem at this point costs nothing:
// the server still has the call ringing and bob may try again.
TEST_F(CallControllerTest, AKeyErrorBeforeAcceptingLeavesTheCallRinging) {
    const QString id = ring();
    bobSide.reset();
    bob.reopen();  // locked: the offer cannot be opened
    bobSide = std::make_unique<test::CallSide>(bob);
    bobSide->poll();
    await(b().accept());
    EXPECT_EQ(b().error()->key, u"s160"_s);
    EXPECT_TRUE(b().incoming()) << "the user may settle the keys and accept again";
    EXPECT_TRUE(actions(*bobSide).empty());
    EXPECT_EQ(serverCall(id).at("state"), "ringing");
    bobSide->poll();
    // The new side rang at its first poll, the attempt to accept stopped that ring, and this poll
    // starts the second.
    EXPECT_EQ(bobSide->rings->played.size(), 2) << "it rings again after the failed acceptance";
    EXPECT_EQ(b().error()->key, u"s160"_s) << "the error is cleared only when a call is adopted";
}

// The counterpart to a key error before accepting. Here the server has already taken the accept,
// so the call cannot go back to ringing and has to be ended on both sides.
TEST_F(CallControllerTest, AnAnswerThatCannotBeSealedEndsTheAcceptedCall) {
    const QString id = ring();
    // The server now holds another key for alice: bob's answer cannot be sealed,
    // although the server has already taken the call as accepted.
    setServerKey("alice", strayKey());
    await(b().accept());
    ASSERT_TRUE(b().error().has_value());
    EXPECT_EQ(b().error()->key, u"call_answer_failed"_s);
    EXPECT_EQ(b().call(), nullptr) << "not left connecting without media";
    EXPECT_FALSE(b().busy());
    EXPECT_EQ(bobSide->media.closed, 1);
    // No answer appears between the two: sealing failed before there was anything to send.
    EXPECT_EQ(actions(*bobSide), (std::vector<std::string>{"accept", "end"}));
    EXPECT_EQ(serverCall(id).at("state"), "ended");
}

TEST_F(CallControllerTest, AcceptFailuresOtherThanKeysEndTheCall) {
    struct Case {
        const char* name;
        test::FakeResponse response;
        const char* key;
    };
    const Case cases[] = {
        {"taken meanwhile", test::FakeResponse::error(409, "call_not_ringing"), "s366"},
        {"server failure", test::FakeResponse::error(500, "oops"), "s367"},
    };
    for (const Case& c : cases) {
        // Each round needs both sides free, since a start with a current call does nothing; the
        // poll at the end of the round clears alice's side.
        const QString id = ring(kCallCloudChat);
        scriptFailures("accept", {c.response});
        await(b().accept());
        EXPECT_EQ(b().error(), l10n::text(c.key)) << c.name;
        EXPECT_EQ(b().call(), nullptr) << c.name;
        // The scripted reply did not change the server's record, so the call is declined with
        // reject and not closed with end.
        EXPECT_EQ(actions(*bobSide).back(), "reject") << c.name << ": still ringing, so declined";
        EXPECT_EQ(serverCall(id).at("state"), "declined") << c.name;
        aliceSide->poll();
        EXPECT_EQ(a().call(), nullptr);
    }
}

TEST_F(CallControllerTest, HeartbeatsGoOutAfterMoreThanSevenWholeSeconds) {
    const QString id = ring(kCallCloudChat);
    // Reads the count under the server's lock, as the other tests do when they touch its data.
    auto beats = [&] {
        int count = 0;
        server.withLock([&] { count = callsServer->heartbeats(id.toStdString()); });
        return count;
    };
    EXPECT_EQ(beats(), 0);
    aliceSide->poll();
    EXPECT_EQ(beats(), 1) << "the first poll that finds an owned call beats at once";
    // Time is cut to whole seconds and must exceed 7. At 7999 ms it is 7, which is not enough; one
    // more millisecond makes it 8 and the beat goes out.
    aliceSide->advance(7999);
    aliceSide->poll();
    EXPECT_EQ(beats(), 1) << "7.999 s are 7 whole seconds";
    aliceSide->advance(1);
    aliceSide->poll();
    EXPECT_EQ(beats(), 2);
}

TEST_F(CallControllerTest, ALostServerEndsTheCallOnlyAfterThirtyFiveWholeSeconds) {
    ring(kCallCloudChat);
    // This poll still succeeds and sets the moment from which the silence is counted.
    aliceSide->poll();
    server.script("GET", "/api/v1/calls", test::FakeResponse::error(503, "down"), test::FakeTarvoServer::kForever);
    // The limit also works on whole seconds: 35999 ms are 35 and the call stays, 36000 ms are 36
    // and it ends.
    aliceSide->advance(35999);
    const int before = aliceSide->notifications;
    aliceSide->poll();
    EXPECT_EQ(aliceSide->state(), u"ringing"_s);
    EXPECT_EQ(a().error(), std::nullopt);
    EXPECT_GT(aliceSide->notifications, before) << "a failed poll notifies";
    aliceSide->advance(1);
    aliceSide->poll();
    EXPECT_EQ(a().call(), nullptr);
    EXPECT_EQ(a().error(), l10n::text("s362"));
    // The end is still posted, although the list requests have been failing.
    EXPECT_EQ(actions(*aliceSide).back(), "end");
}

TEST_F(CallControllerTest, ThePollKeepsOrDropsTheCurrentCallByTheServersList) {
    const QString id = ring(kCallCloudChat);
    // A list without the current call keeps it.
    server.script("GET", "/api/v1/calls", test::FakeResponse::json({{"calls", ordered_json::array()}}));
    bobSide->poll();
    EXPECT_TRUE(b().incoming());
    EXPECT_TRUE(b().history().empty());

    // Another device of bob took the call: dropped here, nothing sent.
    server.withLock([&] {
        // The callee device is not bob's own here, which tells him that the call was taken
        // elsewhere.
        callsServer->patch(id.toStdString(), {{"state", "connecting"}, {"callee_device", std::string(32, 'e')}});
    });
    bobSide->poll();
    EXPECT_EQ(b().call(), nullptr);
    // A reject or end from this side would cut off the call on the other device.
    EXPECT_TRUE(actions(*bobSide).empty());
    EXPECT_EQ(bobSide->rings->alive, 0) << "the ring stops";
    EXPECT_GE(bobSide->host.dismissals, 1);
}

TEST_F(CallControllerTest, OnlyTheFirstRingingCallIsAdoptedAndOnlyWithoutACurrentOne) {
    const QString first = ring(kCallCloudChat);
    // carol's call to bob arrives while bob's first call rings: it waits.
    test::DhAccount carol(server, u"carol"_s);
    const QString carolChat = u"55555555555555555555555555555555"_s;
    const ordered_json carolRecord{{"id", carolChat.toStdString()},
                                   {"type", "direct"},
                                   {"mode", "cloud"},
                                   {"creator_id", "carol"},
                                   {"peer_id", "bob"}};
    // bob has to know carol's chat, or her call would be shown as coming from an unknown one.
    bob.setChatRecord(carolChat, carolRecord);
    server.withLock([&] {
        server.chats().addDirect(carolChat.toStdString(), "carol", "bob");
        // The first call is set aside as missed while carol's is placed and then put back, so that
        // the server lists two ringing calls at once.
        callsServer->patch(first.toStdString(), {{"state", "missed"}});
        callsServer->placeCall(std::string(32, 'a'), carolChat.toStdString(), "carol", ordered_json::object());
        callsServer->patch(first.toStdString(), {{"state", "ringing"}});
    });
    bobSide->poll();
    EXPECT_EQ(idOf(*b().call()), first);
    // Ending an incoming call that still rings declines it.
    await(b().end());
    EXPECT_EQ(serverCall(first).at("state"), "declined");
    // With no current call left, the next poll adopts the one that waited.
    bobSide->poll();
    ASSERT_NE(b().call(), nullptr);
    EXPECT_EQ(idOf(*b().call()), QString(32, u'a'));
    EXPECT_EQ(b().peer(), u"carol"_s);
}

// The first case learns the chat from the fetch itself, the second only from a record set later.
// Either way the call is shown, and it rings once the chat is known.
TEST_F(CallControllerTest, ACallInAChatTheListDoesNotHoldYetFetchesTheListOnceFirst) {
    const QString chat(32, u'7');
    const ordered_json record{
        {"id", chat.toStdString()}, {"type", "direct"}, {"mode", "cloud"}, {"creator_id", "alice"}, {"peer_id", "bob"}};
    struct Case {
        const char* name;
        bool fetchBringsTheChat;
    };
    for (const Case& c : {Case{"the fetch brings it", true}, Case{"only the later cycle brings it", false}}) {
        SCOPED_TRACE(c.name);
        // A new id per case, because the single fetch is counted per call.
        const std::string callId(32, c.fetchBringsTheChat ? 'e' : 'f');
        server.withLock([&] {
            // The chat stays on the server between the cases, so it is added in the first one
            // only.
            if (c.fetchBringsTheChat) server.chats().addDirect(chat.toStdString(), "alice", "bob");
            callsServer->placeCall(callId, chat.toStdString(), "alice", ordered_json::object());
        });
        bobSide->chatFetches = 0;
        bobSide->rings->played.clear();
        // Replaces the list fetch: it delivers the record in the first case and comes back without
        // it in the second.
        bobSide->fetchChats = [&] {
            if (c.fetchBringsTheChat) bob.setChatRecord(chat, record);
        };
        bobSide->poll();
        bobSide->poll();
        EXPECT_EQ(bobSide->chatFetches, 1) << "one fetch per call, not one per poll";
        ASSERT_NE(b().call(), nullptr);
        EXPECT_EQ(idOf(*b().call()), QString::fromStdString(callId));
        if (!c.fetchBringsTheChat) {
            EXPECT_EQ(b().error(), l10n::text("s152"));
            EXPECT_FALSE(b().knownChat());
            // The directory's own cycle learns the chat: the reason goes and the call rings.
            bob.setChatRecord(chat, record);
            bobSide->poll();
        }
        EXPECT_TRUE(b().knownChat());
        EXPECT_EQ(b().error(), std::nullopt);
        EXPECT_EQ(b().call()->at("mode"), "cloud");
        EXPECT_FALSE(bobSide->rings->played.isEmpty()) << "it rings once the chat is known";
        await(b().end());
        // Forgets the chat again, so the next case also starts without it.
        bob.setChatRecord(chat, nullptr);
    }
}

TEST_F(CallControllerTest, ACallFromAChatWeDoNotKnowIsShownButNeverRings) {
    test::DhAccount mallory(server, u"mallory"_s);
    const std::string chat(32, '6');
    server.withLock([&] {
        // The server knows this chat and its mode, but bob has no record of it; what he is shown
        // must not rest on the server's word alone.
        server.chats().addDirect(chat, "mallory", "bob", "dh");
        callsServer->placeCall(std::string(32, 'b'), chat, "mallory", ordered_json::object());
    });
    bobSide->poll();
    ASSERT_NE(b().call(), nullptr);
    EXPECT_TRUE(b().incoming());
    EXPECT_FALSE(b().knownChat());
    EXPECT_TRUE(b().call()->at("mode").is_null()) << "the server's mode is not shown";
    EXPECT_EQ(b().error(), l10n::text("s152"));
    // Anyone could otherwise make the device ring from a chat the user has never seen.
    EXPECT_TRUE(bobSide->host.toasts.isEmpty());
    EXPECT_TRUE(bobSide->rings->played.isEmpty());

    // For a known chat the mode shown is the local one, whatever the server says.
    await(b().end());
    server.withLock([&] {
        callsServer->placeCall(std::string(32, 'd'), kCallCloudChat.toStdString(), "alice", ordered_json::object());
        // The server now claims another mode than bob's record, and the local one has to win.
        callsServer->patch(std::string(32, 'd'), {{"mode", "dh"}});
    });
    bobSide->poll();
    EXPECT_EQ(b().call()->at("mode"), "cloud");
    EXPECT_EQ(b().error(), std::nullopt);
}

TEST_F(CallControllerTest, AFailedConnectionEndsTheCall) {
    const QString id = ring(kCallCloudChat);
    await(b().accept());
    // The report alone does not decide the outcome: the server is asked first whether the call is
    // still on, so the end arrives later and is waited for.
    bobSide->media.last->report(MediaConnectionState::Failed);
    EXPECT_FALSE(b().connected());
    // The server still has the call on: it failed, and this side ends it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return serverCall(id).at("state") == "ended"; }, 5000));
    EXPECT_EQ(b().error(), l10n::text("s363"));
    EXPECT_EQ(b().call(), nullptr);
}

TEST_F(CallControllerTest, AConnectionThatBreaksBecauseThePeerHungUpIsNoFailure) {
    ring(kCallCloudChat);
    await(b().accept());
    ASSERT_NE(b().call(), nullptr);
    // alice hangs up; bob's connection breaks before his next poll tells him.
    await(a().end());
    bobSide->media.last->report(MediaConnectionState::Failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return b().call() == nullptr && !b().busy(); }, 5000));
    EXPECT_EQ(b().error(), std::nullopt);
    EXPECT_FALSE(b().connected());
}

TEST_F(CallControllerTest, AMediaFailureWhileAcceptingIsTheOnlyStateShownAndEndsTheCall) {
    struct Case {
        const char* name;
        std::function<void(test::FakeMediaSession&)> fail;
        const char* key;
    };
    const Case cases[] = {
        {"connection", [](test::FakeMediaSession& m) { m.report(MediaConnectionState::Failed); }, "s363"},
        {"microphone", [](test::FakeMediaSession& m) { m.failDevice(AudioDevice::Microphone); }, "call_no_microphone"},
        {"speaker", [](test::FakeMediaSession& m) { m.failDevice(AudioDevice::Speaker); }, "call_no_speaker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aliceSide = std::make_unique<test::CallSide>(alice);
        bobSide = std::make_unique<test::CallSide>(bob);
        // Holds the accept at the point where the media session makes its description, so the
        // failure can be placed in the middle of it.
        bobSide->media.holdDescriptions = true;
        const QString id = ring(kCallCloudChat);
        // Started but not awaited: the accept has to be under way while the test goes on.
        QCoro::Task<void> accepting = b().accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bobSide->media.last && bobSide->media.last->describing; }, 5000));
        test::FakeMediaSession& media = *bobSide->media.last;
        c.fail(media);
        // The failed session's later reports show nothing else.
        media.report(MediaConnectionState::Connected);
        EXPECT_FALSE(b().connected());
        EXPECT_EQ(b().error(), l10n::text(c.key));

        // The held accept can now run on. It is awaited before the next case replaces the side it
        // works on.
        media.release();
        await(std::move(accepting));
        ASSERT_TRUE(QTest::qWaitFor([&] { return b().call() == nullptr && !b().busy(); }, 5000));
        // The first cause is still shown after the accept and the end have finished.
        EXPECT_EQ(b().error(), l10n::text(c.key));
        EXPECT_EQ(serverCall(id).at("state"), "ended");
    }
}

TEST_F(CallControllerTest, EndWhileBusyAndStartWithACallDoNothing) {
    ring(kCallCloudChat);
    // alice already has a call, so this start posts nothing and the list keeps its single entry.
    await(a().start(kCallCloudChat, u"bob"_s));
    EXPECT_EQ(actions(*aliceSide), std::vector<std::string>{"start"});

    // end() during an accept that waits for the server does nothing.
    server.script("POST", "/api/v1/calls/accept", [] {
        auto delayed = test::FakeResponse::error(500, "slow");
        delayed.delayBeforeHead = std::chrono::milliseconds(200);
        return delayed;
    }());
    // Runs until it waits for the slow reply, so the controller is busy when end() is called.
    QCoro::Task<void> accepting = b().accept();
    EXPECT_TRUE(b().busy());
    await(b().end());
    EXPECT_TRUE(b().busy());
    await(std::move(accepting));
    // The reject comes from the accept that failed with the error reply. Had end() acted as well,
    // the list would hold one more entry.
    EXPECT_EQ(actions(*bobSide), (std::vector<std::string>{"accept", "reject"}));
}

TEST_F(CallControllerTest, DisposeDeclinesTheRingingCallAndFallsSilent) {
    const QString id = ring(kCallCloudChat);
    const int before = bobSide->notifications;
    await(b().dispose());
    EXPECT_EQ(serverCall(id).at("state"), "declined");
    EXPECT_EQ(bobSide->rings->alive, 0);
    // A disposed controller ignores both a poll and a start: no notification and no further post.
    bobSide->poll();
    await(b().start(kCallCloudChat, u"alice"_s));
    EXPECT_EQ(bobSide->notifications, before);
    EXPECT_EQ(actions(*bobSide), std::vector<std::string>{"reject"});

    // A caller's call is ended.
    await(a().dispose());
    EXPECT_EQ(actions(*aliceSide).back(), "end");
}

TEST_F(CallControllerTest, TheRingPlaysTheToneAndStopsWithTheRing) {
    ring(kCallCloudChat);
    ASSERT_EQ(bobSide->rings->played.size(), 1);
    EXPECT_EQ(bobSide->rings->played.front(), ring_tone::wav());
    EXPECT_EQ(bobSide->rings->alive, 1);
    // Bob's ring goes on until his own poll sees that the call is over.
    await(aliceSide->calls->end());
    bobSide->poll();
    EXPECT_EQ(bobSide->rings->alive, 0);
    // Exactly one stop: the ring is not stopped a second time while the call is dropped.
    EXPECT_EQ(bobSide->rings->stops, 1);
}

}  // namespace
}  // namespace tarvo
