#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <utility>

#include "message_pipeline/attachments/attachment_sealing.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/voice/audio_devices.h"
#include "tests/tarvo_messenger/chat/chat_fixture.h"

namespace tarvo::test {

// A host whose focus the test sets; it records the toasts it was asked for.
class ToastHost : public DesktopHost {
public:
    bool focused() const override { return inFront; }
    QCoro::Task<void> minimize() override;
    QCoro::Task<void> quit() override;
    std::optional<QString> takeAction() override { return std::nullopt; }
    QCoro::Task<void> openAgentStore() override;
    QCoro::Task<TextMap> clientContext() override;
    QCoro::Task<nlohmann::ordered_json> notificationState() override;
    QCoro::Task<nlohmann::ordered_json> enableNotifications() override;
    QCoro::Task<void> disableNotifications() override;
    QCoro::Task<nlohmann::ordered_json> activateNotifications(QString, std::function<void(bool)>) override;
    void detachNotifications(const QString& tag) override { detached << tag; }
    QCoro::Task<void> showNotification(QString tag, TextMap) override;
    QCoro::Task<void> incomingCall(QString) override;
    QCoro::Task<void> dismissCall() override;
    QCoro::Task<std::optional<ClipboardFile>> clipboardFile() override;
    QCoro::Task<void> openAttachment(QByteArray bytes, QString name) override;

    // Moves the window to the front or behind, as the desktop would tell.
    void setFocused(bool focused);

    bool inFront = false;
    int disabled = 0;
    int minimized = 0;
    int quits = 0;
    QStringList detached;
    QStringList shown;
    QList<std::pair<QByteArray, QString>> opened;
};

// No audio device on CI: the voice notes' speaker records what it plays.
class WiringSpeaker : public AudioPlayer {
public:
    using AudioPlayer::AudioPlayer;
    QCoro::Task<void> play(QByteArray wav, qint64) override;
    QCoro::Task<void> pause() override;
    void seek(qint64) override {}

    QList<QByteArray> played;
};

// The chat screen of "alice" in a window with bob as the other side, its panes filled in.
class ChatScreenWiringTest : public ChatFixture {
protected:
    ChatScreenWiringTest();
    ~ChatScreenWiringTest() override;

    ChatScreen& makeScreen(DesktopHost* host = nullptr);
    // A direct chat of alice with bob in mode, on the server and in alice's directory.
    QString createChat(const QString& mode = QStringLiteral("cloud"));
    // bob writes "hello" into the chat of key.
    void bobWrites(const QString& key);
    // bob sends an attachment he uploaded (held by the server) into the chat of key.
    void bobSendsAttachment(const QString& key, const PreparedAttachment& prepared, const char* contentType);
    QString identity() const;
    void refresh();
    QWidget* slot(const QString& name) const { return screen->findChild<QWidget*>(name); }

    // Outlives the screen, which unbinds its toasts when it goes.
    ToastHost host;
    QWidget* window = nullptr;
    ChatScreen* screen = nullptr;
    WiringSpeaker* speaker = nullptr;
};

}  // namespace tarvo::test
