/*
 * Tests the question asked before a file is exported and the size of the save dialog. The question
 * is a coroutine, so it is launched on a context widget, its dialog is found by object name, and
 * the test presses a button or dismisses it and then waits for the result. Where no warning is
 * due, the coroutine must finish with yes and open no dialog.
 */
#include "tarvo_messenger/attachments/file_export.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/theme/theme_style.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// The answer is filled in after the question has ended, so an empty optional means that it is
// still open.
QCoro::Task<void> ask(QWidget* context, bool sealed, std::optional<ChatMode> mode, std::optional<bool>* answer) {
    const bool yes = co_await confirmFileExport(context, sealed, false, mode);
    answer->emplace(yes);
}

// Starts the question and returns its dialog, if one opened.
QDialog* start(QWidget& context, bool sealed, std::optional<ChatMode> mode, std::optional<bool>* answer) {
    launch(&context, ask(&context, sealed, mode, answer), {});
    // Gives the launched coroutine a chance to show its dialog before the search; a null result
    // means that none was found.
    QCoreApplication::processEvents();
    return context.findChild<QDialog*>(u"exportQuestion"_s);
}

TEST(FileExportTest, AsksOnlyForSealedContentAndDefaultsToNo) {
    QWidget context;
    context.show();
    std::optional<bool> answer;
    EXPECT_EQ(start(context, false, ChatMode::Cloud, &answer), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 1000));
    EXPECT_TRUE(*answer);

    for (const auto& [button, expected] : {std::pair{"exportYes", true}, std::pair{"exportNo", false}}) {
        answer.reset();
        QDialog* dialog = start(context, false, ChatMode::Dh, &answer);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(answer.has_value());
        // With No as the default button, pressing Enter does not export anything.
        EXPECT_TRUE(dialog->findChild<QPushButton*>(u"exportNo"_s)->isDefault());
        dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 1000));
        EXPECT_EQ(*answer, expected) << button;
    }

    answer.reset();
    QDialog* dismissed = start(context, true, ChatMode::Cloud, &answer);
    ASSERT_NE(dismissed, nullptr);
    // Closing the dialog without choosing must count as a refusal, here for sealed content in a
    // cloud chat.
    dismissed->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 1000));
    EXPECT_FALSE(*answer);
}

// Qt's save dialog, in the program's look, asks for a desktop-sized window;
// over the smallest window the program allows it must still fit whole.
TEST(FileExportTest, TheSaveDialogOpensWithinTheSmallestWindow) {
    applyTheme(Theme{});
    QWidget window;
    window.resize(420, 560);
    window.show();
    launch(&window, saveAttachment(&window, QByteArray("bytes"), u"notes.txt"_s), {});
    QFileDialog* dialog = nullptr;
    // The assignment inside the condition is intended: it keeps the pointer for the checks below
    // and tests it for null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window.findChild<QFileDialog*>(u"saveDialog"_s)); }, 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 1000));
    EXPECT_LE(dialog->width(), window.width());
    EXPECT_LE(dialog->height(), window.height());
    // Fitting the window must not shrink the dialog below the size its own contents need.
    EXPECT_GE(dialog->width(), dialog->minimumSizeHint().width());
    dialog->reject();
    // The style sheet belongs to the whole application and would otherwise carry over into later
    // tests.
    qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace tarvo
