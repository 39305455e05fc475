// Two people seal a chat with a one-time pad they share: each imports the
// same pad file through the pad dialog, and each reads what the other wrote.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/l10n.h"
#include "tests/journeys/journey_world.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/otp_pad_files.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Whether the widget named objectName shows a label reading text.
bool showsLabel(const Person& person, const QString& objectName, const QString& text) {
    QWidget* shown = person.visibleWidget(objectName);
    if (!shown) return false;
    for (auto* label : shown->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == text) return true;
    }
    return false;
}

class PadJourney : public JourneyTest {
protected:
    // The pad file as both received it, for this server and these two people.
    QString writePadFile(const QString& fileName) {
        PadOptions options;
        options.rows = 4;
        options.server = server->origin();
        const QString path = m_files.filePath(fileName);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(padFile(options).toByteArray()) < 0) {
            throw std::runtime_error("cannot write the pad file");
        }
        return path;
    }

    // Opens the open chat's pad dialog, imports the file under password,
    // seals the chat with the pad and closes the dialog again.
    void sharePad(Person& who, const QString& padPath, const QString& password) {
        const QString padRow = u"otpPad-"_s + QString::fromLatin1(kPadId);
        who.useToolbar("s086");
        who.find<QWidget>(u"otpDialog"_s, u"the pad dialog"_s);
        who.click(who.find<QAbstractButton>(u"otpImport"_s, u"the pad dialog's import button"_s));
        who.chooseFile(padPath);
        who.find<QWidget>(u"otpPassword"_s, u"the pad password form"_s);
        who.typeInto(u"otpPassword"_s, password);
        who.click(who.find<QAbstractButton>(u"keyFlowAction"_s, u"the import action"_s));
        // The list shows the pad once the import is done and nothing is busy any more.
        who.waitUntil(
            [&] {
                auto* import = qobject_cast<QAbstractButton*>(who.visibleWidget(u"otpImport"_s));
                return import && import->isEnabled() && who.visibleWidget(padRow);
            },
            who.name() + u" sees the imported pad in the list"_s);
        EXPECT_TRUE(showsLabel(who, padRow, l10n::tr("s134"))) << who.screenText().toStdString();
        who.click(who.find<QAbstractButton>(u"otpPad_s138"_s, u"the pad's select button"_s));
        who.waitUntil([&] { return showsLabel(who, padRow, l10n::tr("s132")); },
                      who.name() + u" sees the pad selected for the chat"_s);
        who.click(who.find<QAbstractButton>(u"keyFlowBack"_s, u"the pad dialog's back button"_s));
        who.waitUntil([&] { return !who.visibleWidget(u"otpDialog"_s); }, who.name() + u"'s pad dialog closes"_s);
    }

private:
    QTemporaryDir m_files;
};

TEST_F(PadJourney, BothImportOnePadAndReadEachOthersSealedMessages) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    registerBoth(alice, bob);
    const QString padPath = writePadFile(u"garden.pad"_s);

    log.step(u"alice starts a pad chat with bob and imports the pad"_s);
    alice.focusWindow();
    alice.startChat(u"bob"_s, u"otp"_s);
    sharePad(alice, padPath, u"alice keeps this pad safe"_s);

    log.step(u"alice writes under the pad"_s);
    alice.send(u"Meet me at the old mill"_s);
    alice.waitForMessage(u"Meet me at the old mill"_s);

    log.step(u"bob imports the same pad and reads alice"_s);
    bob.focusWindow();
    bob.openChatRow(u"alice"_s);
    sharePad(bob, padPath, u"bob has his own password"_s);
    bob.waitForMessage(u"Meet me at the old mill"_s);

    log.step(u"bob answers under the pad and alice reads it"_s);
    bob.send(u"I will bring the map"_s);
    bob.waitForMessage(u"I will bring the map"_s);
    alice.focusWindow();
    alice.waitForMessage(u"I will bring the map"_s);

    log.step(u"the server keeps only sealed messages"_s);
    server->withLock([&] {
        int sealed = 0;
        for (const nlohmann::ordered_json& record : server->messages().messages()) {
            const std::string stored = record.dump();
            EXPECT_EQ(stored.find("old mill"), std::string::npos) << stored;
            EXPECT_EQ(stored.find("the map"), std::string::npos) << stored;
            if (stored.find("tarvo-otp") != std::string::npos) ++sealed;
        }
        EXPECT_EQ(sealed, 2);
    });
}

}  // namespace
}  // namespace tarvo::test
