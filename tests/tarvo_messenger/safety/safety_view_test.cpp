/*
 * Works the safety page and its dialogs as a user would, finding widgets by object name and
 * clicking them, while the fake server holds the accounts and blocks. After a click that sends a
 * request, the tests run the event loop until the controller is no longer busy or the returned
 * task has finished. The report and block helpers open a dialog of their own and leave a short
 * notice on the host with the outcome. A declined block leaves neither a request nor a notice.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/safety/safety_settings.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_safety.h"
#include "tests/support/fake_server.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// Skips hidden widgets, so a dialog that was closed but not yet deleted is not picked up again
// under the same name. Returns null when nothing matches or when the match is not a T.
template <typename T>
T* visibleTopLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(name)) return qobject_cast<T*>(widget);
    }
    return nullptr;
}

// Alice signed in; Bob and Carol exist; Alice has blocked Bob.
class SafetyViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string token;
        server.withLock([&] {
            for (const char* user : {"alice", "bob", "carol"}) server.accounts().addUser(user, "pw");
            token = server.accounts().issueToken("alice", std::nullopt);
            server.safety().block("alice", "bob");
        });
        transport = std::make_unique<ApiTransport>(server.origin(), fromStd(token));
        host.resize(800, 600);
        // A child counts as visible only when its parents are shown, so the visibility checks need
        // the host on screen.
        host.show();
    }

    FakeTarvoServer server;
    std::unique_ptr<ApiTransport> transport;
    // Declared after the transport so that it is destroyed first, together with child widgets that
    // were handed the transport.
    QWidget host;
};

TEST_F(SafetyViewTest, TheBlockedListUnblocksAndTheDeletionDialogKeepsTheBoxAfterAFailure) {
    std::vector<QUrl> opened;
    // The opener keeps a reference to opened, and the host outlives that local, so the page is
    // deleted before the test returns.
    auto* page = new SafetySettings(
        *transport, [&opened](const QUrl& url) { opened.push_back(url); }, &host);
    page->resize(host.size());
    page->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->controller().state().blocks.has_value(); }, 5000));
    auto* unblock = page->findChild<QPushButton*>(u"unblock:bob"_s);
    ASSERT_TRUE(unblock);
    EXPECT_FALSE(page->findChild<QLabel*>(u"safetyNoBlocks"_s)->isVisible());
    QTest::mouseClick(unblock, Qt::LeftButton);
    EXPECT_FALSE(page->findChild<QPushButton*>(u"safetyDelete"_s)->isEnabled());  // busy while unblocking
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->controller().state().busy; }, 5000));
    EXPECT_TRUE(page->findChild<QLabel*>(u"safetyNoBlocks"_s)->isVisible());
    EXPECT_EQ(page->findChild<QPushButton*>(u"unblock:bob"_s), nullptr);

    QTest::mouseClick(page->findChild<QPushButton*>(u"safetyLegal"_s), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(u"https://tarvo.co/halden/"_s));

    QSignalSpy closed(page, &SafetySettings::closeRequested);
    QTest::mouseClick(page->findChild<QPushButton*>(u"safetyDelete"_s), Qt::LeftButton);
    auto* dialog = visibleTopLevel<DeleteAccountDialog>("deleteAccount");
    ASSERT_TRUE(dialog);
    dialog->findChild<QCheckBox*>(u"deleteConfirm"_s)->click();
    auto* password = dialog->findChild<QLineEdit*>(u"deletePassword"_s);
    QTest::keyClicks(password, u"wrong"_s);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"deleteSubmit"_s), Qt::LeftButton);
    dialog->reject();  // refused while busy
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->controller().state().busy; }, 5000));
    EXPECT_EQ(dialog->findChild<QLabel*>(u"deleteError"_s)->text(), l10n::tr("safety_delete_failed"));
    // A failed attempt empties the password but leaves the box ticked, so only the password has to
    // be typed again.
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(dialog->findChild<QCheckBox*>(u"deleteConfirm"_s)->isChecked());
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"deleteCancel"_s), Qt::LeftButton);
    // Lets events still queued from the cancel run first, so that a late close request would be
    // counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(closed.count(), 0);
    server.withLock([&] { EXPECT_FALSE(server.safety().deletionPending("alice")); });
    delete page;
}

TEST_F(SafetyViewTest, AReportDialogSendsTheTrimmedReasonAndTellsWhenSent) {
    ReportTarget target;
    target.ai = true;
    target.processingId = u"proc-1"_s;
    // The dialog is already open when the call returns its task, so it can be filled in before the
    // task is awaited.
    auto reporting = reportContent(&host, *transport, target);
    auto* dialog = visibleTopLevel<ReportDialog>("reportDialog");
    ASSERT_TRUE(dialog);
    auto* reason = dialog->findChild<QPlainTextEdit*>(u"reportReason"_s);
    // Five characters over the limit are cut off in the editor itself, before anything is sent.
    reason->setPlainText(QString(kMaxReportReason + 5, u'x'));
    EXPECT_EQ(reason->toPlainText().size(), kMaxReportReason);
    reason->setPlainText(u"  made things up  "_s);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"reportSubmit"_s), Qt::LeftButton);
    await(std::move(reporting));
    const auto posts = server.requestsTo("/api/v1/safety/reports");
    ASSERT_EQ(posts.size(), 1u);
    const ordered_json body = ordered_json::parse(posts[0].body);
    EXPECT_EQ(body.at("kind"), "ai");
    EXPECT_EQ(body.at("processing_id"), "proc-1");
    EXPECT_EQ(body.at("reason"), "made things up");
    EXPECT_FALSE(body.contains("user_id"));
    auto* notice = host.findChild<QLabel*>(u"shortNotice"_s);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), l10n::tr("safety_report_sent"));
}

TEST_F(SafetyViewTest, BlockingAsksFirstAndTellsTheOutcome) {
    auto declined = blockUser(&host, *transport, u"carol"_s);
    auto* confirm = visibleTopLevel<QDialog>("confirmBlock");
    ASSERT_TRUE(confirm);
    QTest::mouseClick(confirm->findChild<QPushButton*>(u"cancel"_s), Qt::LeftButton);
    await(std::move(declined));
    EXPECT_TRUE(server.requestsTo("/api/v1/safety/block").empty());
    EXPECT_EQ(host.findChild<QLabel*>(u"shortNotice"_s), nullptr);

    // carol exists and nobody does not, so the first round succeeds and the second fails.
    for (const char* user : {"carol", "nobody"}) {
        auto blocking = blockUser(&host, *transport, QString::fromLatin1(user));
        auto* yes = visibleTopLevel<QDialog>("confirmBlock");
        ASSERT_TRUE(yes);
        QTest::mouseClick(yes->findChild<QPushButton*>(u"confirm"_s), Qt::LeftButton);
        await(std::move(blocking));
    }
    // Both notices are still children of the host, in the order the rounds made them.
    const auto notices = host.findChildren<QLabel*>(u"shortNotice"_s);
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0]->text(), l10n::tr("safety_blocked"));
    EXPECT_EQ(notices[1]->text(), l10n::tr("safety_failed"));
    // bob comes from the fixture's setup and carol from the first round.
    server.withLock([&] { EXPECT_EQ(server.safety().blocked("alice"), (std::vector<std::string>{"bob", "carol"})); });
}

}  // namespace
}  // namespace tarvo::test
