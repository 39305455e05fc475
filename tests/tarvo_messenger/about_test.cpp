/*
 * Checks how version details reach the user and how the agent store is opened through a platform
 * channel. The server tests set the fake server's reply first and then send a real request through
 * an ApiTransport, either directly or by way of the about sheet. The view test keeps one about
 * view alive while the language changes under it.
 */
#include "tarvo_messenger/about.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include "engine/method_channels.h"
#include "tarvo_messenger/agent_store_native.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/server_version.h"
#include "tarvo_messenger/shell/bottom_sheet.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_version.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/qt_printers.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

TEST(ServerVersionTest, ShowsTheVersionAsTextAndEveryFailureAsNone) {
    struct Case {
        const char* name;
        FakeResponse reply;
        std::optional<QString> expected;
    };
    // A number is turned into text, so 3 reads as "3". A missing field, a null, an HTTP error and
    // a body that is not JSON all give no value rather than an exception.
    const Case cases[] = {
        {"number", FakeResponse::json({{"version", 3}}), u"3"_s},
        {"text", FakeResponse::json({{"version", "2.4.1"}}), u"2.4.1"_s},
        {"missing", FakeResponse::json({{"name", "x"}}), std::nullopt},
        {"null", FakeResponse::json({{"version", nullptr}}), std::nullopt},
        {"not found", FakeResponse::error(404, "not_found"), std::nullopt},
        {"not json", FakeResponse::raw(200, "<html>"), std::nullopt},
    };
    FakeTarvoServer server;
    ApiTransport transport(server.origin(), QString());
    for (const Case& c : cases) {
        // The reply has to be in place before the fetch below; the server and transport are shared
        // by all rows.
        server.script("GET", "/api/v1/version", c.reply);
        EXPECT_EQ(await(fetchServerVersion(transport)), c.expected) << c.name;
    }
}

// The sheet over a window: the server's version arrives while it shows; closing ends the wait.
class AboutSheetTest : public ::testing::Test {
protected:
    // Runs the sheet once from opening to closing and returns the version text it settled on. The
    // version is set under the server's lock before the sheet can ask for it; no version makes the
    // server answer 404. The window and its labels die on return, so the other two texts are
    // copied into members.
    QString shownVersion(std::optional<ordered_json> version) {
        server.withLock([&] { server.version().setVersion(std::move(version)); });
        auto transport = std::make_shared<ApiTransport>(server.origin(), QString());
        QWidget window;
        window.resize(600, 500);
        window.show();
        bool closed = false;
        // Everything is passed as a parameter, because parameters are kept in the coroutine frame
        // across a suspension, while captures would live in the lambda object.
        auto shown = [](QWidget* w, std::shared_ptr<ApiTransport> t, bool* done) -> QCoro::Task<void> {
            co_await showAppAbout(w, std::move(t), ClientContextPlatform{});
            *done = true;
        };
        auto task = shown(&window, transport, &closed);
        QLabel* value = nullptr;
        // The first TLS connection of a process can take seconds.
        const bool answered = QTest::qWaitFor(
            [&] {
                // Looked up again on each poll; the loading text does not count as an answer.
                value = window.findChild<QLabel*>(u"aboutServerVersion"_s);
                return value && value->text() != l10n::tr("about_loading");
            },
            20000);
        // This text matches no expected version, so a timeout shows up as a readable mismatch in
        // the calling test.
        if (!answered || !value) return u"no answer shown"_s;
        const QString text = value->text();
        appTile = window.findChild<QLabel*>(u"aboutApp"_s)->text();
        origin = window.findChild<QLabel*>(u"aboutServerAddress"_s)->text();
        window.findChild<QPushButton*>(u"aboutClose"_s)->click();
        // The flag is set only after the awaited sheet has finished, so this also keeps the window
        // and the flag alive until the coroutine is done with them.
        EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 5000));
        return text;
    }
    FakeTarvoServer server;
    // Filled by shownVersion, so a test must call that before reading either member.
    QString appTile;
    QString origin;
};

TEST_F(AboutSheetTest, ShowsTheServersVersion) {
    EXPECT_EQ(shownVersion(ordered_json(3)), u"3"_s);
    EXPECT_EQ(origin, server.origin());
    // No host and no channel: the fallback context has no real version.
    EXPECT_EQ(appTile, l10n::tr("about_app_version") + u": unknown"_s);
}

TEST_F(AboutSheetTest, ShowsUnavailableForA404) {
    EXPECT_EQ(shownVersion(std::nullopt), l10n::tr("about_unavailable"));
}

TEST(AboutViewTest, ItsTextsAndItsCloseFollowTheLanguage) {
    const l10n::LanguageScope scope;
    MemorySecureStore store;
    l10n::LanguagePlatform platform;
    platform.store = &store;
    platform.preferredLocales = [] { return QStringList{u"en-US"_s}; };
    await(l10n::initializeLanguage(platform));
    AboutView view(u"Tarvo Halden"_s, u"1.0"_s, u"https://chat.example"_s);
    // The start locale is English, so "hi" forces a change and "en" changes back. The view is not
    // rebuilt, so its labels must update in place, while the version 1.0 stays as given.
    for (const char* code : {"hi", "en"}) {
        SCOPED_TRACE(code);
        await(l10n::selectLanguage(QString::fromLatin1(code)));
        EXPECT_EQ(view.findChild<QPushButton*>(u"aboutClose"_s)->text(), l10n::tr("s073"));
        EXPECT_EQ(view.findChild<QLabel*>(u"aboutTitle"_s)->text(), l10n::tr("about_title"));
        EXPECT_EQ(view.findChild<QLabel*>(u"aboutApp"_s)->text(), l10n::tr("about_app_version") + u": 1.0"_s);
    }
}

TEST(AgentStoreTest, WithoutAHostAsksThePlatformChannel) {
    MethodChannels channels;
    QStringList calls;
    channels.setHandler(u"co.tarvo/actions"_s, [&calls](QString method, QVariant) -> QCoro::Task<QVariant> {
        calls.append(method);
        co_return QVariant();
    });
    // With no host, exactly one call named agentStore must reach the channel.
    await(openAgentStore(nullptr, &channels));
    EXPECT_EQ(calls, QStringList{u"agentStore"_s});
    // No handler is registered here, and the resulting exception must reach the caller instead of
    // being swallowed.
    MethodChannels silent;
    EXPECT_THROW(await(openAgentStore(nullptr, &silent)), ChannelException);
}

}  // namespace
}  // namespace tarvo::test
