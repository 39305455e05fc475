#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/secure_store.h"
#include "engine/toast_service.h"
#include "tarvo_messenger/calls/media_engine.h"
#include "tarvo_messenger/voice/audio_devices.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_secure_store.h"

class QAbstractButton;
class QListView;
class QTimer;
class QWidget;

namespace tarvo {

class Application;
class ChatScreen;
class ConnectScreen;
class Navigator;

namespace test {

// A journey fails with the step it was on and what the user did not see.
class JourneyFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The steps of one journey; every failure names the current one.
class JourneyLog {
public:
    // With TARVO_JOURNEY_TRACE set, each step is printed with the time since the last.
    void step(const QString& name);
    const QString& current() const { return m_step; }
    // Throws JourneyFailure "<step>: <what>", followed by where each program stood.
    [[noreturn]] void fail(const QString& what) const;
    // Tells where each program stood; it must neither wait nor fail.
    void setSituation(std::function<QString()> situation) { m_situation = std::move(situation); }
    // Runs the main loop until done() holds; fails with what after timeoutMs.
    void waitUntil(const std::function<bool()>& done, const QString& what, int timeoutMs = 15000) const;

private:
    QString m_step = QStringLiteral("start");
    QElapsedTimer m_clock;
    std::function<QString()> m_situation;
};

// Toasts as a desktop shows them; a tap reaches the program like a click on one.
class RecordingToasts : public ToastService {
    Q_OBJECT
public:
    QCoro::Task<void> setUp(ToastSetup setup) override;
    QCoro::Task<void> show(Toast toast) override;
    QCoro::Task<void> cancel(qint64 id) override;
    void tap(const Toast& toast) { Q_EMIT tapped(toast.payload); }

    QList<Toast> shown;
};

// Call media that connect as soon as both descriptions are known, with no audio.
class ConnectingMediaEngine : public MediaEngine {
public:
    QCoro::Task<std::unique_ptr<MediaSession>> open(IceConfig config) override;
    int opened = 0;
};

// A keyring whose entries under one prefix can be made unreadable, as a
// keyring that lost an item or refuses it.
class JourneyStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // Every call on a key that starts with prefix fails from now on; empty: none.
    void failKeysStartingWith(QString prefix) { m_failing = std::move(prefix); }

private:
    void check(const QString& key) const;

    MemorySecureStore m_inner;
    QString m_failing;
};

// A microphone that hears a steady tone, faster than real time: a tenth of
// a second of sound every 10 ms. Whatever it delivered goes to heard.
class ToneMicrophone : public AudioRecorder {
public:
    explicit ToneMicrophone(QByteArray& heard);
    ~ToneMicrophone() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(std::function<void(QByteArray)> onChunk, std::function<void()> onError) override;
    QCoro::Task<void> stop() override;

private:
    QByteArray& m_heard;
    std::unique_ptr<QTimer> m_clock;
    qint64 m_sample = 0;
};

// A speaker that plays nothing aloud but keeps each note it was given.
class RecordingSpeaker : public AudioPlayer {
public:
    RecordingSpeaker(QList<QByteArray>& played, QObject* parent);

    QCoro::Task<void> play(QByteArray wav, qint64 fromMs) override;
    QCoro::Task<void> pause() override;
    void seek(qint64) override {}

private:
    QList<QByteArray>& m_played;
};

// One person at one computer: their own copy of the program (window, root
// view, chat screen), support folder and keyring, against the shared server.
class Person {
public:
    Person(JourneyLog& log, const QString& origin, const QString& caPath, QString name);
    ~Person();
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;

    const QString& name() const { return m_name; }
    QString password() const { return m_name + QStringLiteral(" correct horse battery"); }

    // Starts the program as the desktop would (the window shown).
    void start();
    // Closes the program as the end of the session does, and waits until its
    // account has written its last change; its storage stays.
    void stop();
    bool running() const { return m_app != nullptr; }

    // The sign-in form: registers (with the safety consent when asked) or logs in.
    void registerAccount();
    void logIn();
    // The user's own window comes to the front; the other windows lose the focus.
    void focusWindow();

    QWidget& window() const;
    Navigator& navigator() const;
    ChatScreen* chatScreen() const;
    ConnectScreen* connectScreen() const;
    ChatScreen& chat() const;

    // Finds a visible widget of type T by object name anywhere in the
    // person's windows (dialogs and sheets included); fails when none shows.
    template <typename T>
    T* find(const QString& objectName, const QString& what = {}) const {
        T* found = nullptr;
        if (!waitFor([&] { return (found = qobject_cast<T*>(visibleWidget(objectName))) != nullptr; })) {
            m_log.fail(m_name + QStringLiteral(" sees ") + (what.isEmpty() ? objectName : what) +
                       QStringLiteral(" (on screen: ") + screenText() + QStringLiteral(")"));
        }
        return found;
    }
    QWidget* visibleWidget(const QString& objectName) const;
    // The texts of the labels and buttons shown in the person's windows, to
    // tell in a failure what the user saw instead.
    QString screenText() const;
    // Where the program stands, for a failure's report: its page and dialogs,
    // the open chat, its timeline and outbox, the last messages shown. Neither
    // waits nor fails.
    QString situation() const;
    // Waits until done holds; the failure says what, and what this person saw.
    void waitUntil(const std::function<bool()>& done, const QString& what) const;
    void click(QAbstractButton* button);
    // Types into the field of that name; a labelled field takes it in its edit.
    void typeInto(const QString& objectName, const QString& text);
    // The visible button showing text inside the widget named objectName,
    // for dialogs whose buttons go by their labels.
    QAbstractButton* buttonIn(const QString& objectName, const QString& text) const;
    // In the open-file dialog in front: enters the file's path and presses Enter.
    void chooseFile(const QString& path);

    // The chat list as shown: row texts in order, and a row's unread badge.
    QListView& chatList() const;
    QStringList chatRows() const;
    int unreadOf(const QString& title) const;
    // Whether the open conversation is the one listed under title.
    bool showsChat(const QString& title) const;
    void openChatRow(const QString& title);
    // Starts a chat with peer from the compose button; mode e.g. "cloud", "dh".
    void startChat(const QString& peer, const QString& mode = QStringLiteral("cloud"));
    // The open conversation's shown message texts, oldest first.
    QStringList shownMessages() const;
    void waitForMessage(const QString& text);
    // The shown bubble of the message whose text is text.
    QWidget* bubbleOf(const QString& text) const;
    // The shown bubble holding a visible widget of that name (e.g. a failure line).
    QWidget* bubbleShowing(const QString& objectName) const;
    // Leaves the open conversation for the chat list with the app bar's back button.
    void closeChat();
    // Chooses an entry of the composer's options menu by the text of key (or the text itself).
    void composerOption(const QString& text);
    // Types into the composer and presses send.
    void send(const QString& text);
    // Pastes text into the composer from the clipboard and presses send.
    void sendPasted(const QString& text);
    // Opens the app bar's menu and chooses the entry showing the text of key.
    void chooseFromMenu(const char* key);
    // Uses the toolbar's control of key (its tooltip's text): its button in
    // the app bar, else its entry in the menu.
    void useToolbar(const char* key);
    // Leaves pages over the chat screen with their back buttons.
    void backToChats();

    RecordingToasts toasts;
    ConnectingMediaEngine media;
    QList<QUrl> openedUrls;
    JourneyStore store;
    // What the person's microphone delivered since it last started.
    QByteArray heard;
    // The notes the person's speakers played, in order.
    QList<QByteArray> played;

private:
    static bool waitFor(const std::function<bool()>& done);
    // Closes the program and waits for its account's last writes; false when they did not end.
    bool end();
    // The program's windows on screen: the main window and its dialogs.
    QList<QWidget*> shownWindows() const;

    JourneyLog& m_log;
    QString m_origin;
    QString m_caPath;
    QString m_name;
    QTemporaryDir m_folder;
    std::unique_ptr<Application> m_app;
};

}  // namespace test
}  // namespace tarvo
