/*
 * Drives an OtpDialogController over a pad controller whose HTTP answers come from a fake server,
 * and checks the state the dialog publishes. A test imports a pad directly or writes a file that
 * an injected chooser hands back, awaits the dialog's coroutine and then reads state(). Several
 * dialogs may be built over one OtpController: pads, unlocking and status answers live there and
 * outlast a single dialog. A scripted server answer has to be registered before the call that
 * consumes it.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/keys/otp_dialog_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/otp/otp_controller_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::FakeResponse;
using test::kOtpChat;
using test::kOtpPassword;

// The path is taken by value, so it lives in the coroutine frame and the task does not depend on
// the caller's variable.
QCoro::Task<std::optional<QString>> chosen(std::optional<QString> path) {
    co_return path;
}

class OtpDialogTest : public test::OtpControllerTest {
protected:
    // The chooser reads picked when it runs, not when the dialog is built, so a test can change
    // the answer between two picks on the same dialog.
    std::unique_ptr<OtpDialogController> dialog(OtpController& pads, const QString& peerId = u"bob"_s) {
        return std::make_unique<OtpDialogController>(pads, kOtpChat, peerId, [this] { return chosen(picked); });
    }
    // WriteOnly truncates an existing file, so a test may reuse one name. The QFile is closed by
    // its destructor, which flushes the bytes before the caller gets the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    static QByteArray padText(const test::PadOptions& options) { return test::padFile(options).toByteArray(); }

    QTemporaryDir folder;
    // What the file chooser answers; none = cancelled.
    std::optional<QString> picked;
};

TEST_F(OtpDialogTest, ListsOnlyThePadsSharedWithThePeer) {
    import(*alice, {});
    // A separate id and user list keep this pad apart from the default one, so the filter by peer
    // has something to leave out.
    const QString carolPad = u"fedcba9876543210fedcba9876543210"_s;
    import(*alice, pad({.pattern = 5, .padId = carolPad, .users = { u"alice"_s, u"carol"_s }}));

    // An empty peer id must give an empty list too, not the list of all stored pads.
    for (const QString& nobody : {QString(), u"dave"_s}) {
        EXPECT_TRUE(dialog(controller, nobody)->state().pads.isEmpty()) << nobody.toStdString();
    }
    auto pads = dialog(controller);
    ASSERT_EQ(pads->state().pads.size(), 1);
    // This reference points into the state's list, so it is used only before the next operation;
    // later checks read state() afresh.
    const OtpPadRow& row = pads->state().pads.first();
    EXPECT_EQ(row.padId, padId());
    EXPECT_EQ(row.title, u"pad.json \u00b7 "_s + padId());
    EXPECT_EQ(row.rows, 2);
    EXPECT_TRUE(row.unlocked);
    EXPECT_FALSE(row.selected);
    // No status is known until refreshStatus() has asked the server; importing a pad does not fill
    // it in.
    EXPECT_EQ(row.status, std::nullopt);
    EXPECT_FALSE(pads->state().formMode);
    EXPECT_EQ(pads->state().actionKey, std::nullopt);

    await(pads->select(padId()));
    EXPECT_TRUE(pads->state().pads.first().selected);
    // A pad of another peer: the controller's refusal, shown as it is.
    await(pads->select(carolPad));
    EXPECT_EQ(pads->state().error, l10n::tr("s003"));
    EXPECT_FALSE(pads->state().busy);

    // Locking reaches through to the pad controller: the row turns locked and the controller holds
    // no unlocked pad either.
    pads->lock();
    EXPECT_FALSE(pads->state().pads.first().unlocked);
    EXPECT_TRUE(controller.unlocked().isEmpty());
}

// The status line is a list of three texts: remaining, used, writer. The writer text comes from
// two flags: owned gives writer_this whatever the other flag says, registered but not owned gives
// writer_other, and neither gives writer_new.
TEST_F(OtpDialogTest, StatusLineOnlyAfterAQuery) {
    import(*alice, {});
    auto pads = dialog(controller);
    struct Case {
        ordered_json answer;
        QString writer;
    };
    const Case cases[] = {
        {{{"used", 1}, {"remaining", 1}, {"writer_owned", true}, {"writer_registered", true}}, l10n::tr("writer_this")},
        {{{"used", 0}, {"remaining", 2}, {"writer_owned", true}, {"writer_registered", false}},
         l10n::tr("writer_this")},
        {{{"used", 2}, {"remaining", 0}, {"writer_owned", false}, {"writer_registered", true}},
         l10n::tr("writer_other")},
        {{{"used", 0}, {"remaining", 2}, {"writer_owned", false}, {"writer_registered", false}},
         l10n::tr("writer_new")},
    };
    EXPECT_EQ(pads->state().pads.first().status, std::nullopt);
    for (const Case& c : cases) {
        // Each answer is scripted just before its query. The second case, 0 used and 2 remaining,
        // must become "2", "0", so swapped counts would be noticed.
        server.script("POST", "/api/v1/otp/status", FakeResponse::json(c.answer));
        await(pads->refreshStatus(padId()));
        const QStringList expected{QString::number(c.answer.at("remaining").get<int>()),
                                   QString::number(c.answer.at("used").get<int>()), c.writer};
        EXPECT_EQ(pads->state().pads.first().status, expected) << c.answer.dump();
    }
    // A failed query keeps the last answer and says so.
    server.script("POST", "/api/v1/otp/status", FakeResponse::error(500, "down"));
    await(pads->refreshStatus(padId()));
    EXPECT_EQ(pads->state().error, l10n::tr("s125"));
    EXPECT_TRUE(pads->state().pads.first().status);
    // The answers stay with the pad controller across openings.
    EXPECT_TRUE(dialog(controller)->state().pads.first().status);
}

TEST_F(OtpDialogTest, AMalformedStatusAnswerIsAFailedQuery) {
    import(*alice, {});
    auto pads = dialog(controller);
    // A well-formed answer first puts a known line on the row. Without it the loop below could not
    // tell a kept status from one that was never set.
    const ordered_json good{{"used", 1}, {"remaining", 1}, {"writer_owned", false}, {"writer_registered", true}};
    server.script("POST", "/api/v1/otp/status", FakeResponse::json(good));
    await(pads->refreshStatus(padId()));
    const QStringList shown{u"1"_s, u"1"_s, l10n::tr("writer_other")};
    ASSERT_EQ(pads->state().pads.first().status, shown);

    // Each answer breaks the expected shape in one way: a missing count, a count given as text, a
    // fraction or null, a flag given as text, and finally two bodies that are not objects at all.
    const ordered_json answers[] = {
        {{"remaining", 1}},
        {{"used", 1}},
        {{"used", "1"}, {"remaining", 1}},
        {{"used", 1}, {"remaining", 1.5}},
        {{"used", 1}, {"remaining", nullptr}},
        {{"used", 1}, {"remaining", 1}, {"writer_owned", "yes"}},
        ordered_json::array({1, 2}),
        "busy",
    };
    for (const ordered_json& answer : answers) {
        server.script("POST", "/api/v1/otp/status", FakeResponse::json(answer));
        await(pads->refreshStatus(padId()));
        EXPECT_EQ(pads->state().error, l10n::tr("s125")) << answer.dump();
        EXPECT_FALSE(pads->state().busy) << answer.dump();
        // The last good answer stays, and the dialog opens again.
        EXPECT_EQ(pads->state().pads.first().status, shown) << answer.dump();
        EXPECT_EQ(dialog(controller)->state().pads.first().status, shown) << answer.dump();
    }
}

// Received keys read as direction and row. For direction 1 the rows 1, 2 and 5 are in, so of 100
// rows 3 are received and 97 are left; 6 is one above the highest row, and 2 counts the missing
// rows 3 and 4. Key "0:9" belongs to the other direction; counting it would give 96 and 4.
TEST_F(OtpDialogTest, RowStatisticsCountThePeersDirection) {
    ordered_json received = ordered_json::object();
    for (const char* key : {"1:1", "1:2", "1:5", "0:9"})
        received[key] = "bob:" + test::clientMessageId(1).toStdString() + "/00";
    // The account starts from this stored document, so the received rows are set directly without
    // delivering any message. The selected entry maps the chat to the pad, which is why the row is
    // selected from the start.
    const ordered_json document = {
        {"version", 1},
        {"cursor", 0},
        {"outbox", ordered_json::array()},
        {"messages", ordered_json::array()},
        {"user_id", "alice"},
        {"modules",
         {{"otp-v1",
           {{"pads",
             {{test::kPadId, {{"label", "p"}, {"users", {"alice", "bob"}}, {"rows", 100}, {"received", received}}}}},
            {"selected", {{test::kPadChat, test::kPadId}}}}}}},
    };
    test::OtpAccount stored(server, u"alice"_s, jsonBytes(document));
    const auto pads = dialog(*stored.controller);
    ASSERT_EQ(pads->state().pads.size(), 1);
    EXPECT_TRUE(pads->state().pads.first().selected);
    EXPECT_EQ(pads->state().pads.first().statistics,
              (QStringList{u"97"_s, u"3"_s, u"6"_s, u"2"_s, stored.controller->gaps(padId(), 1)}));
    // The list above is compared with the controller's own gaps() result, so the literal text
    // needs this check of its own.
    EXPECT_EQ(stored.controller->gaps(padId(), 1), u"3\u20134"_s);
}

TEST_F(OtpDialogTest, ImportReadsThePickedFile) {
    auto pads = dialog(controller);
    await(pads->pickPadFile());  // cancelled
    EXPECT_FALSE(pads->state().formMode);
    EXPECT_EQ(pads->state().error, std::nullopt);

    picked = writeFile(u"shared.pad"_s, padText(pad()));
    await(pads->pickPadFile());
    EXPECT_TRUE(pads->state().formMode);
    EXPECT_EQ(pads->state().subject, u"shared.pad"_s);
    EXPECT_EQ(pads->state().actionKey, u"s129"_s);
    // A new vault needs a strong password.
    EXPECT_EQ(pads->passwordError(u"\U0001F511"_s.repeated(11)), u"s293"_s);
    // The sign is one code point but two UTF-16 units. Eleven of them are 22 units and still
    // refused, twelve pass, so the minimum counts code points.
    EXPECT_EQ(pads->passwordError(u"\U0001F511"_s.repeated(12)), std::nullopt);
    // submit() applies the password rule itself and imports nothing when it fails. The picked file
    // is kept: the next submit succeeds without another pick.
    await(pads->submit(u"short"_s));
    EXPECT_TRUE(controller.pads().empty());

    await(pads->submit(kOtpPassword));
    EXPECT_EQ(pads->state().error, std::nullopt);
    EXPECT_FALSE(pads->state().formMode);
    ASSERT_EQ(pads->state().pads.size(), 1);
    // The title joins the picked file's name and the pad id. The fresh import is unlocked at once,
    // with no second password prompt.
    EXPECT_EQ(pads->state().pads.first().title, u"shared.pad \u00b7 "_s + padId());
    EXPECT_TRUE(pads->state().pads.first().unlocked);
}

// Picking does not judge the content: all three files open the form, and the failure appears only
// on submit.
TEST_F(OtpDialogTest, BadPadFilesEndInTheirMessage) {
    auto pads = dialog(controller);
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> pickError;
        std::optional<QString> submitError;
    };
    QByteArray notUtf8 = padText(pad());
    // The byte 0xC0 never occurs in valid UTF-8. Inserted after the first byte, it spoils the
    // encoding of an otherwise unchanged pad.
    notUtf8.insert(1, char(0xC0));
    const Case cases[] = {
        {"not UTF-8", notUtf8, std::nullopt, l10n::tr("s125")},
        {"not a pad", "{\"hello\":1}", std::nullopt, l10n::tr("s125")},
        {"another server", padText({}), std::nullopt, l10n::tr("s000")},
    };
    for (const Case& c : cases) {
        picked = writeFile(u"bad.pad"_s, c.bytes);
        await(pads->pickPadFile());
        ASSERT_TRUE(pads->state().formMode) << c.name;
        await(pads->submit(kOtpPassword));
        EXPECT_EQ(pads->state().error, c.submitError) << c.name;
        // A failed import leaves the form open with busy cleared, so another try is possible, and
        // stores no pad.
        EXPECT_TRUE(pads->state().formMode) << c.name;
        EXPECT_FALSE(pads->state().busy) << c.name;
        EXPECT_TRUE(controller.pads().empty()) << c.name;
        pads->back();
        EXPECT_FALSE(pads->state().formMode) << c.name;
    }
}

TEST_F(OtpDialogTest, FilesUpToTheLimitAreTaken) {
    auto pads = dialog(controller);
    // Both sides of the limit: a file of exactly kMaxPadFileBytes opens the form, one byte more is
    // refused while picking and the form stays closed. Nothing is submitted, so the content does
    // not matter.
    for (const qint64 size : {OtpDialogController::kMaxPadFileBytes, OtpDialogController::kMaxPadFileBytes + 1}) {
        const QString path = folder.filePath(u"big.pad"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));  // sparse: no 46 MiB written
        file.close();
        picked = path;
        await(pads->pickPadFile());
        const bool tooLarge = size > OtpDialogController::kMaxPadFileBytes;
        EXPECT_EQ(pads->state().formMode, !tooLarge) << size;
        EXPECT_EQ(pads->state().error, tooLarge ? std::optional(l10n::tr("s130")) : std::nullopt) << size;
        pads->back();
    }
}

TEST_F(OtpDialogTest, UnlockingAStoredPadTakesAnyPassword) {
    import(*alice, {});
    // An imported pad is unlocked, so it has to be locked before there is anything to unlock.
    controller.lock();
    auto pads = dialog(controller);
    pads->openUnlock(padId());
    EXPECT_TRUE(pads->state().formMode);
    EXPECT_EQ(pads->state().subject, u"pad.json \u00b7 "_s + padId());
    EXPECT_EQ(pads->state().actionKey, u"s057"_s);
    // The strength rule is for a new vault. For a stored pad a single character passes the check
    // and only an empty password is refused; whether it fits shows on submit.
    EXPECT_EQ(pads->passwordError(u"x"_s), std::nullopt);
    EXPECT_EQ(pads->passwordError({}), u"s293"_s);

    // A wrong password reports an error but keeps the form, so the right one can be submitted
    // without calling openUnlock() again.
    await(pads->submit(u"x"_s));
    EXPECT_EQ(pads->state().error, l10n::tr("s125"));
    EXPECT_TRUE(pads->state().formMode);
    await(pads->submit(kOtpPassword));
    EXPECT_FALSE(pads->state().formMode);
    EXPECT_TRUE(pads->state().pads.first().unlocked);

    // back() depends on the mode: from the form it returns to the list, from the list it asks to
    // be closed. The form is gone after unlocking, so one call gives one signal.
    QSignalSpy closed(pads.get(), &OtpDialogController::closeRequested);
    pads->back();
    EXPECT_EQ(closed.size(), 1);
}

}  // namespace
}  // namespace tarvo
