#pragma once

#include <QList>
#include <QString>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "tarvo_messenger/chat_tools/local_drafts.h"
#include "tarvo_messenger/composer/composer_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tests/support/fake_outgoing_preparation.h"
#include "tests/support/memory_secure_store.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo::test {

// A cloud direct chat and an otp chat between alice and bob (the dh chat is kDhChat).
inline const QString kComposerCloudChat = QStringLiteral("11111111111111111111111111111111");
inline const QString kComposerOtpChat = QStringLiteral("22222222222222222222222222222222");

// Dialogs answered from scripts; every call is recorded.
class FakeComposerPlatform : public ComposerPlatform {
public:
    QCoro::Task<std::optional<OutgoingChoice>> chooseOutgoing(OutgoingPreview preview) override;
    QCoro::Task<std::optional<ComposerFile>> openFile() override;
    QCoro::Task<std::optional<ComposerFile>> clipboardFile() override;
    QCoro::Task<std::optional<QString>> clipboardText() override;
    QCoro::Task<std::optional<bool>> confirmAttachment(AttachmentConfirmation confirmation) override;
    QCoro::Task<void> recordVoice(VoiceSender send) override;
    QCoro::Task<std::optional<QString>> pickEmoji() override;

    // An in-memory file of size bytes; readSize differs to fake a file that changed.
    static ComposerFile file(qint64 size, std::optional<qint64> readSize = std::nullopt, QString name = {});

    std::deque<std::optional<OutgoingChoice>> choices;
    QList<OutgoingPreview> previews;
    std::optional<ComposerFile> opened;
    std::optional<ComposerFile> clipboard;
    std::optional<QString> clipboardTextValue;
    std::optional<bool> confirmAnswer = true;
    int confirmations = 0;
    // Runs while the confirmation is shown (e.g. another chat opens).
    std::function<void()> duringConfirmation;
    std::optional<QString> emoji;
    // The recorder "records" this WAV and sends it; its failure is kept.
    QByteArray voiceWav;
    std::exception_ptr voiceFailure;
};

// alice's composer over the fake server, with bob as the peer.
class ComposerFixture : public DhFixture {
protected:
    ComposerFixture();
    ~ComposerFixture() override;

    // Makes alice's composer for key (restoring the drafts first).
    void makeComposer(const QString& key, const QString& address = QStringLiteral("bob"));
    void setText(const QString& text);
    // Flushes alice's outbox and returns bob's last received message.
    nlohmann::ordered_json deliver();
    // alice's outbox entries.
    nlohmann::ordered_json outbox() const;
    // The stored drafts object of alice.
    nlohmann::ordered_json storedDrafts();

    FakeOutgoingPreparation* preparation = &server.outgoingPreparation();
    MemorySecureStore secure;
    std::unique_ptr<DirectoryController> directory;
    std::unique_ptr<LocalDrafts> drafts;
    FakeComposerPlatform platform;
    std::unique_ptr<ComposerController> composer;
    QList<LocalizedText> notices;
    QList<LocalizedText> statuses;
    QStringList scrolled;
};

// The quote wrapping used by the tests: visible, and telling the markdown flag.
QString testWrap(const ComposerQuote& quote, const QString& body, bool markdown);

}  // namespace tarvo::test
