/*
 * Drives whole messenger programs inside one test process, each as a Person who clicks, types and
 * reads only what that person's windows show. Person::start builds the application with
 * substitutes for microphone, speaker, media, toasts and secure store, while the server address
 * comes in through its environment. The actions mostly wait for a condition on the screen, act,
 * then wait for the effect; waiting runs the event loop, so all programs move on meanwhile. A wait
 * that runs out ends in JourneyLog::fail, which throws with the current step and the state of the
 * screen.
 */
#include "tests/journeys/journey.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoroTask>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/errors.h"
#include "tarvo_desktop/application.h"
#include "tarvo_desktop/development_server.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/directory/directory_list_model.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/message_timeline.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/tarvo_app.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tests/support/async.h"

namespace tarvo::test {

using namespace Qt::Literals::StringLiterals;

namespace {

class SilentRing : public RingPlayer {
public:
    void play(QByteArray) override {}
    void stop() override {}
};

// Media whose connection comes up once both sides' descriptions are applied.
class ConnectingSession : public MediaSession {
public:
    QCoro::Task<QString> description(SdpType type) override {
        // The answering side is complete once it has made its answer, the calling side once it is
        // given one. An offer alone starts nothing.
        if (type == SdpType::Answer) connectSoon();
        co_return QStringLiteral(
            "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=fingerprint:sha-256 AB:CD\r\na=candidate:1 1 udp 1 "
            "127.0.0.1 5000 typ host\r\n");
    }
    QCoro::Task<void> setRemoteDescription(SdpType type, QString) override {
        if (type == SdpType::Answer) connectSoon();
        co_return;
    }
    void setMuted(bool) override {}
    void close() override { m_closed = true; }

private:
    void connectSoon() {
        // The delay puts the signal after the current call has returned. The session is the
        // timer's context object, so a session destroyed within the 50 ms gets no call; one closed
        // but still alive is held back by m_closed.
        QTimer::singleShot(50, this, [this] {
            if (!m_closed) Q_EMIT connectionStateChanged(MediaConnectionState::Connected);
        });
    }
    bool m_closed = false;
};

// The tone: 440 Hz at a quarter of full scale, 16-bit mono at 16 kHz, 0.1 s per tick.
constexpr int kToneTickMs = 10;
// 1600 samples are 0.1 s of sound but come every 10 ms, so a recording runs about ten times as
// fast as the clock: a second of audio takes some 100 ms.
constexpr int kToneChunkSamples = 1600;
constexpr double kToneHz = 440;
constexpr double kSampleRate = 16000;
constexpr double kToneLevel = 8000;

// Labels may hold HTML, while the tests compare with what a reader sees.
QString plain(const QString& text) {
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

}  // namespace

void JourneyLog::step(const QString& name) {
    // Static, so the environment is read once, at the first step of the process.
    static const bool trace = qEnvironmentVariableIsSet("TARVO_JOURNEY_TRACE");
    if (trace) {
        if (!m_clock.isValid()) m_clock.start();
        // restart() gives the time since the previous step, so a line shows how long the step
        // before it took; the first shows about 0 ms.
        std::fprintf(stderr, "journey: %6lld ms  %s\n", static_cast<long long>(m_clock.restart()), qPrintable(name));
    }
    // Kept even without tracing, because fail names the step that was under way.
    m_step = name;
}

// Never returns normally. Callers rely on that: after a failed null check they go straight on to
// use the pointer.
void JourneyLog::fail(const QString& what) const {
    QString report = m_step + u": "_s + what;
    if (m_situation) report += u"\nwhere each program stood:\n"_s + m_situation();
    throw JourneyFailure(report.toStdString());
}

void JourneyLog::waitUntil(const std::function<bool()>& done, const QString& what, int timeoutMs) const {
    // qWaitFor runs the event loop between its tries, so done is called many times and must bear
    // being repeated.
    if (!QTest::qWaitFor(done, timeoutMs)) fail(what);
}

QCoro::Task<void> RecordingToasts::setUp(ToastSetup) {
    co_return;
}

QCoro::Task<void> RecordingToasts::show(Toast toast) {
    // The only effect is the list, where a test can look up what would have popped up.
    shown.append(std::move(toast));
    co_return;
}

QCoro::Task<void> RecordingToasts::cancel(qint64) {
    co_return;
}

void JourneyStore::check(const QString& key) const {
    // An empty prefix means that no key fails. It needs its own test, since every string starts
    // with the empty one.
    if (!m_failing.isEmpty() && key.startsWith(m_failing)) throw StateError("Keyring item unavailable");
}

QCoro::Task<std::optional<QString>> JourneyStore::read(QString key) {
    // Checked before the inner store is asked, so a failing key leaves the stored values
    // untouched. Thrown inside a coroutine, the error reaches whoever awaits it.
    check(key);
    std::optional<QString> value = co_await m_inner.read(std::move(key));
    co_return value;
}

QCoro::Task<void> JourneyStore::write(QString key, QString value) {
    check(key);
    co_await m_inner.write(std::move(key), std::move(value));
}

QCoro::Task<void> JourneyStore::remove(QString key) {
    check(key);
    co_await m_inner.remove(std::move(key));
}

QCoro::Task<std::unique_ptr<MediaSession>> ConnectingMediaEngine::open(IceConfig) {
    ++opened;
    co_return std::make_unique<ConnectingSession>();
}

ToneMicrophone::ToneMicrophone(QByteArray& heard) : m_heard(heard) {}

ToneMicrophone::~ToneMicrophone() = default;

QCoro::Task<bool> ToneMicrophone::hasPermission() {
    co_return true;
}

QCoro::Task<void> ToneMicrophone::start(std::function<void(QByteArray)> onChunk, std::function<void()>) {
    // heard holds the latest recording only, so a test can compare it with the note just sent.
    m_heard.clear();
    // Replaces the clock of an earlier recording, which ends that clock's ticks.
    m_clock = std::make_unique<QTimer>();
    m_clock->setInterval(kToneTickMs);
    QObject::connect(m_clock.get(), &QTimer::timeout, [this, onChunk] {
        QByteArray chunk(2 * kToneChunkSamples, Qt::Uninitialized);
        // m_sample runs on from chunk to chunk, so the sine has no jump at the seams; 0.1 s holds
        // exactly 44 waves of 440 Hz.
        for (int i = 0; i < kToneChunkSamples; ++i, ++m_sample) {
            const auto value =
                qint16(kToneLevel * std::sin(2 * std::numbers::pi * kToneHz * double(m_sample) / kSampleRate));
            // Low byte first, as WAV data wants it: 8000 is 0x1F40 and becomes 0x40, 0x1F.
            chunk[2 * i] = char(value & 0xff);
            chunk[2 * i + 1] = char((value >> 8) & 0xff);
        }
        // Added before the handler runs, since the handler may stop the recording, and this chunk
        // must then be counted already.
        m_heard += chunk;
        onChunk(chunk);
    });
    m_clock->start();
    co_return;
}

QCoro::Task<void> ToneMicrophone::stop() {
    // Stopped, not destroyed: a chunk handler may stop the microphone from inside the tick.
    if (m_clock) m_clock->stop();
    co_return;
}

RecordingSpeaker::RecordingSpeaker(QList<QByteArray>& played, QObject* parent)
    : AudioPlayer(parent), m_played(played) {}

QCoro::Task<void> RecordingSpeaker::play(QByteArray wav, qint64) {
    // Keeps the whole WAV and ignores the start position. Playing is reported at once and lasts
    // until pause, as no sound ever runs out here.
    m_played.append(std::move(wav));
    Q_EMIT playingChanged(true);
    co_return;
}

QCoro::Task<void> RecordingSpeaker::pause() {
    Q_EMIT playingChanged(false);
    co_return;
}

Person::Person(JourneyLog& log, const QString& origin, const QString& caPath, QString name)
    : m_log(log), m_origin(origin), m_caPath(caPath), m_name(std::move(name)) {}

Person::~Person() {
    // The result is dropped: a destructor must not throw, and stop() is the way to have a slow
    // ending reported.
    end();
}

void Person::start() {
    ApplicationEnvironment environment;
    // The folder and the store belong to the person, not to the program, so a second start finds
    // the account that the first one left.
    environment.supportFolder = m_folder.filePath(u"support"_s);
    environment.secureStore = &store;
    environment.useTray = false;
    environment.signIn = programSignIn;
    // Begins empty instead of with the system's environment, so settings on the developer's
    // machine do not reach the program; only the two variables below do.
    environment.variables = QProcessEnvironment();
    environment.variables.insert(QString::fromLatin1(kDevServerVariable), m_origin);
    environment.variables.insert(QString::fromLatin1(kDevCaVariable), m_caPath);
    environment.toasts = &toasts;
    environment.media = &media;
    environment.ringPlayers = [] { return std::unique_ptr<RingPlayer>(std::make_unique<SilentRing>()); };
    environment.audioPlayer = [this](QObject* parent) -> AudioPlayer* { return new RecordingSpeaker(played, parent); };
    // This factory and its neighbours hold this, so the program has to end before the person's
    // members do; the destructor sees to it through end().
    environment.audioRecorder = [this] {
        return std::unique_ptr<AudioRecorder>(std::make_unique<ToneMicrophone>(heard));
    };
    environment.openUrl = [this](const QUrl& url) {
        // Only noted, so no desktop program starts; true tells the caller that the address was
        // opened.
        openedUrls.append(url);
        return true;
    };
    m_app = await(startApplication(std::move(environment)));
    if (!m_app) m_log.fail(m_name + u"'s program did not start"_s);
    m_app->window().resize(1100, 760);
    // Which screen comes first depends on what an earlier run left: a saved session leads to the
    // chat, otherwise the sign-in form shows.
    m_log.waitUntil([this] { return connectScreen() || chatScreen(); }, m_name + u" sees the first screen"_s);
}

void Person::stop() {
    if (!end()) m_log.fail(m_name + u"'s account ends its last writes"_s);
}

bool Person::end() {
    if (!m_app) return true;
    // The account outlives the program until its drafts are saved and its
    // storage has closed after the last write; the next start reads its file.
    auto* screen = m_app->root().findChild<ChatScreen*>();
    // Taken before the reset, as the way to the client leads through the screen. Without a chat
    // screen the pointer is null and the wait below ends at once.
    QPointer<ReliableClient> client(screen ? screen->controller().account().client.get() : nullptr);
    m_app.reset();
    // The QPointer turns null when the client is destroyed. False means that it still lived after
    // the full wait.
    return waitFor([&client] { return client.isNull(); });
}

void Person::focusWindow() {
    QWidget& shown = window();
    shown.raise();
    shown.activateWindow();
    // The window system activates a window some time after the request, so the change has to be
    // awaited.
    m_log.waitUntil([&shown] { return QApplication::activeWindow() == &shown; }, m_name + u"'s window is in front"_s);
}

QWidget& Person::window() const {
    if (!m_app) m_log.fail(m_name + u"'s program is not running"_s);
    return m_app->window();
}

Navigator& Person::navigator() const {
    if (!m_app) m_log.fail(m_name + u"'s program is not running"_s);
    return m_app->root().navigator();
}

// Null when the program is not running or another page shows. It does not fail, so conditions can
// poll it.
ChatScreen* Person::chatScreen() const {
    return m_app ? qobject_cast<ChatScreen*>(navigator().current()) : nullptr;
}

ConnectScreen* Person::connectScreen() const {
    return m_app ? qobject_cast<ConnectScreen*>(navigator().current()) : nullptr;
}

// For callers who need the screen: waits for it, and fails instead of returning null. The
// reference holds only as long as that page exists.
ChatScreen& Person::chat() const {
    m_log.waitUntil([this] { return chatScreen() != nullptr; }, m_name + u" sees the chat screen"_s);
    return *chatScreen();
}

QList<QWidget*> Person::shownWindows() const {
    QList<QWidget*> shown;
    if (!m_app) return shown;
    // The program's own windows: the main window and the dialogs parented inside it.
    QWidget* const main = &m_app->window();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // topLevelWidgets lists the windows of every program in this process. A dialog is a window
        // yet keeps its parent, so climbing to the topmost parent tells whose it is.
        QWidget* owner = top;
        while (owner->parentWidget()) owner = owner->parentWidget();
        if (top->isVisible() && owner == main) shown << top;
    }
    return shown;
}

QWidget* Person::visibleWidget(const QString& objectName) const {
    for (QWidget* top : shownWindows()) {
        // findChildren leaves out the widget it is called on, so a dialog looked for by its own
        // name needs this test.
        if (top->objectName() == objectName) return top;
        for (QWidget* child : top->findChildren<QWidget*>(objectName)) {
            if (child->isVisible()) return child;
        }
    }
    return nullptr;
}

bool Person::waitFor(const std::function<bool()>& done) {
    // Runs the event loop for up to 15 s and reports a timeout as false, leaving the message to
    // the caller.
    return QTest::qWaitFor(done, 15000);
}

QString Person::screenText() const {
    QStringList texts;
    for (QWidget* top : shownWindows()) {
        for (QWidget* widget : top->findChildren<QWidget*>()) {
            if (!widget->isVisible()) continue;
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget)) text = plain(label->text());
            // Brackets mark buttons, as in "Hello | [Send]". A button with only an icon gives "[]"
            // and is left out below.
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = u"["_s + button->text() + u"]"_s;
            text = text.simplified();
            if (!text.isEmpty() && text != u"[]"_s) texts << text.left(60);
        }
    }
    return texts.join(u" | "_s);
}

// Tells where this program stands for a failure report. It only looks and never waits, since it is
// called when a wait has already run out.
QString Person::situation() const {
    if (!m_app) return m_name + u": not running"_s;
    const auto named = [](const QWidget* widget) -> QString {
        if (!widget) return u"none"_s;
        const QString name = widget->objectName();
        return QString::fromLatin1(widget->metaObject()->className()) + (name.isEmpty() ? QString() : u" "_s + name);
    };
    const auto flag = [](bool on, const char* name) -> QString {
        return on ? u" "_s + QString::fromLatin1(name) : QString();
    };
    QStringList lines;
    lines << m_name + u": page "_s + named(m_app->root().navigator().current()) +
                 (QApplication::activeWindow() == &m_app->window() ? u", in front"_s : u", behind"_s);
    QStringList dialogs;
    for (QWidget* top : shownWindows()) {
        if (top != &m_app->window()) dialogs << named(top);
    }
    if (!dialogs.isEmpty()) lines << u"  dialogs: "_s + dialogs.join(u", "_s);
    ChatScreen* screen = chatScreen();
    if (screen) {
        const ChatScreenState& state = screen->controller().state();
        const AccountDocument& document = screen->controller().account().client->document();
        lines << u"  chat screen: "_s + (state.showingList ? u"the list"_s : u"chat "_s + state.openKey) +
                     u", status "_s + state.statusKey + flag(state.refreshing, "refreshing") +
                     flag(state.sending, "sending") + flag(state.connectionError, "connection-error") +
                     flag(state.outboxPending, "outbox-pending") + u"; document: "_s +
                     QString::number(document.messageCount()) + u" messages, "_s +
                     QString::number(document.outboxSize()) + u" in the outbox"_s;
    }
    // Without a chat screen or an open conversation this part is left out.
    if (ConversationPane* pane = screen ? screen->conversationPane() : nullptr) {
        const TimelineController& timeline = pane->timeline().controller();
        const TimelineState& state = timeline.state();
        // An empty window has no last message, so back() is reached only when there is one;
        // otherwise the report shows "-".
        const auto through =
            state.window.empty() ? std::optional<qint64>() : message_record::sequence(state.window.back());
        lines << u"  timeline: "_s + QString::number(state.window.size()) + u" in the window through "_s +
                     (through ? QString::number(*through) : u"-"_s) + u", stored through "_s +
                     QString::number(timeline.inputs().latestSequence) + u", "_s +
                     QString::number(timeline.inputs().pending.size()) + u" pending"_s +
                     flag(state.loading, "loading") + flag(state.loadingOlder, "loading-older") +
                     flag(state.loadingNewer, "loading-newer") + flag(state.jumping, "jumping") +
                     flag(state.hasNewer, "has-newer") + flag(state.storedWhileLoading, "stored-while-loading") +
                     (state.error ? u" error "_s + state.error->key : QString());
        const QStringList shown = shownMessages();
        // At most the last five: of 7 messages it starts at index 2, while for 3 the max turns -2
        // into 0.
        lines << u"  last shown: "_s + shown.mid(std::max<qsizetype>(0, shown.size() - 5)).join(u" | "_s);
    }
    lines << u"  on screen: "_s + screenText().left(600);
    return lines.join(u"\n"_s);
}

void Person::waitUntil(const std::function<bool()>& done, const QString& what) const {
    // The screen's text goes into the message, so a log alone tells what stood in the way.
    if (!waitFor(done)) m_log.fail(what + u" (on screen: "_s + screenText() + u")"_s);
}

void Person::click(QAbstractButton* button) {
    // A check box takes clicks on its box and label only, not on the rest of its row.
    const bool box = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    // Eight pixels from the left edge at half height hits the box; for other buttons the centre
    // will do.
    const QPoint at = box ? QPoint(8, button->height() / 2) : button->rect().center();
    // A button below the fold is scrolled to, as a user scrolls to it.
    for (QWidget* up = button->parentWidget(); up; up = up->parentWidget()) {
        // Goes on through all ancestors, so a list inside a scrolling page is brought into view as
        // well.
        if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(button);
    }
    // The click lands where the button shows: nothing (a closing sheet, a scrim) may cover it.
    const auto reachable = [button, at] {
        if (!button->isEnabled() || !button->isVisible()) return false;
        QWidget* top = button->window();
        // childAt gives the deepest widget at that point. It must be the button or something
        // inside it; any other hit covers the button, and the wait goes on.
        QWidget* hit = top->childAt(button->mapTo(top, at));
        return hit == button || (hit && button->isAncestorOf(hit));
    };
    waitUntil(reachable, m_name + u" can press "_s + button->objectName() + u" \""_s + button->text() + u"\""_s);
    // Nothing touches the button after this, since its handler may close the dialog it sits in.
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
}

void Person::typeInto(const QString& objectName, const QString& text) {
    QWidget* field = find<QWidget>(objectName);
    // A labelled field (label, edit, error line) takes no focus itself; its edit does.
    if (field->focusPolicy() == Qt::NoFocus && !field->focusProxy()) {
        for (auto* edit : field->findChildren<QLineEdit*>()) {
            if (edit->isVisible()) {
                // The first visible edit wins; hidden ones are passed over.
                field = edit;
                break;
            }
        }
    }
    field->setFocus();
    QTest::keyClicks(field, text);
}

// Waits for a visible button with exactly this text inside the named container. Should several
// match, the last one found is returned.
QAbstractButton* Person::buttonIn(const QString& objectName, const QString& text) const {
    QAbstractButton* found = nullptr;
    waitUntil(
        [&] {
            QWidget* container = visibleWidget(objectName);
            if (!container) return false;
            for (auto* button : container->findChildren<QAbstractButton*>()) {
                if (button->isVisible() && button->text() == text) found = button;
            }
            return found != nullptr;
        },
        m_name + u" sees \""_s + text + u"\" in "_s + objectName);
    return found;
}

void Person::chooseFile(const QString& path) {
    // The dialog may be deleted when it closes; the QPointer then turns null, and the last wait
    // takes that as closed.
    QPointer<QFileDialog> dialog;
    waitUntil(
        [&] {
            for (QWidget* top : shownWindows()) {
                if (auto* shown = qobject_cast<QFileDialog*>(top)) dialog = shown;
            }
            return dialog != nullptr;
        },
        m_name + u" sees an open-file dialog"_s);
    auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
    if (!name) m_log.fail(m_name + u"'s open-file dialog has no file name field"_s);
    // Pasted whole: typed key by key, the dialog would follow each folder as it is completed.
    name->setFocus();
    name->setText(path);
    QTest::keyClick(name, Qt::Key_Return);
    waitUntil([&] { return !dialog || !dialog->isVisible(); }, m_name + u"'s open-file dialog closes on "_s + path);
}

void Person::registerAccount() {
    m_log.step(m_name + u" registers"_s);
    ConnectScreen* connect = nullptr;
    // The assignment is meant: each try looks the screen up again and keeps it for later.
    m_log.waitUntil([&] { return (connect = connectScreen()) != nullptr; }, u"the sign-in form shows"_s);
    click(find<QAbstractButton>(u"connectModeRegister"_s));
    typeInto(u"connectIdentifier"_s, m_name);
    typeInto(u"connectPassword"_s, password());
    typeInto(u"connectConfirmation"_s, password());
    click(find<QAbstractButton>(u"connectSubmit"_s));
    // The server may ask for the safety consent first.
    m_log.waitUntil(
        [&] {
            if (chatScreen()) return true;
            if (auto* adult = qobject_cast<QCheckBox*>(visibleWidget(u"consentAdult"_s))) {
                // This condition is tried again and again, so each try does only what is still
                // open. Without the isChecked tests the next try would take the ticks out again.
                if (!adult->isChecked()) adult->click();
                auto* agree = qobject_cast<QCheckBox*>(visibleWidget(u"consentAgree"_s));
                if (agree && !agree->isChecked()) agree->click();
                auto* go = qobject_cast<QAbstractButton*>(visibleWidget(u"consentContinue"_s));
                // Goes on only once the button is enabled; after that the waiting continues until
                // the chat screen shows.
                if (go && go->isEnabled()) go->click();
            }
            return false;
        },
        m_name + u" is signed in after registering"_s);
    // A new account is offered the edition's bot once; this person declines.
    click(find<QAbstractButton>(u"presetBotCancel"_s, u"the offer of the preset bot"_s));
    // The prompt must be gone before the next step, as it would cover the buttons under it and
    // hold up their clicks.
    waitUntil([this] { return !visibleWidget(u"presetBotPrompt"_s); }, m_name + u"'s bot offer closes"_s);
}

void Person::logIn() {
    m_log.step(m_name + u" logs in"_s);
    m_log.waitUntil([&] { return connectScreen() != nullptr; }, u"the sign-in form shows"_s);
    click(find<QAbstractButton>(u"connectModeLogin"_s));
    typeInto(u"connectIdentifier"_s, m_name);
    typeInto(u"connectPassword"_s, password());
    click(find<QAbstractButton>(u"connectSubmit"_s));
    // Called only for its wait: logging in is finished when the chat screen shows.
    chat();
}

QListView& Person::chatList() const {
    // An empty list is hidden behind its empty text; its rows still tell what shows.
    QListView* list = nullptr;
    // Searched with findChild and not visibleWidget, which would pass over a hidden list.
    m_log.waitUntil([&] { return (list = chat().findChild<QListView*>(u"chatList"_s)) != nullptr; },
                    m_name + u" has a chat list"_s);
    return *list;
}

QStringList Person::chatRows() const {
    QListView& list = chatList();
    QStringList rows;
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        // The text is taken from the model, so rows scrolled out of view are included.
        rows << list.model()->index(row, 0).data(Qt::DisplayRole).toString();
    }
    return rows;
}

int Person::unreadOf(const QString& title) const {
    auto* model = qobject_cast<DirectoryListModel*>(chatList().model());
    if (!model) m_log.fail(u"the chat list has no rows"_s);
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->row(row).title == title) return model->row(row).unread;
    }
    // Throws, so no value has to follow. A missing row is a failure, not a count of zero.
    m_log.fail(m_name + u"'s chat list has no row "_s + title);
}

// True only when the open conversation is the one of that row: the row's item is compared with the
// pane's key, not title with title. With no conversation open the answer is false.
bool Person::showsChat(const QString& title) const {
    ChatScreen* screen = chatScreen();
    auto* model = screen ? qobject_cast<DirectoryListModel*>(chatList().model()) : nullptr;
    if (!model || !screen->conversationPane()) return false;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->row(row).title == title) return model->row(row).item == screen->conversationPane()->key().text();
    }
    return false;
}

void Person::openChatRow(const QString& title) {
    QListView& list = chatList();
    int found = -1;
    m_log.waitUntil(
        [&] {
            // chatRows walks the same model from row 0, so the position in its list is also the
            // row number.
            found = int(chatRows().indexOf(title));
            return found >= 0;
        },
        m_name + u"'s chat list shows "_s + title);
    const QModelIndex index = list.model()->index(found, 0);
    // A row out of view would have its rectangle outside the viewport, and the click below would
    // miss it.
    list.scrollTo(index);
    // Item views take mouse events on their viewport, and visualRect is measured there too.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    m_log.waitUntil([this] { return chatScreen() && chatScreen()->conversationPane(); },
                    m_name + u" sees the conversation of "_s + title);
}

void Person::startChat(const QString& peer, const QString& mode) {
    click(find<QAbstractButton>(u"compose"_s, u"the compose button"_s));
    typeInto(u"recipient"_s, peer);
    // The mode is the end of a button's object name, so an unknown one fails at the search for
    // that button.
    click(find<QAbstractButton>(u"mode_"_s + mode));
    click(find<QAbstractButton>(u"create"_s));
    m_log.waitUntil([this] { return visibleWidget(u"newChatDialog"_s) == nullptr; },
                    m_name + u"'s new chat dialog closes"_s);
    m_log.waitUntil([this] { return chatScreen() && chatScreen()->conversationPane(); },
                    m_name + u" sees the new conversation"_s);
}

QStringList Person::shownMessages() const {
    QStringList texts;
    ChatScreen* screen = chatScreen();
    if (!screen || !screen->conversationPane()) return texts;
    for (QLabel* label : screen->conversationPane()->findChildren<QLabel*>(u"postText"_s)) {
        // Visible relative to the chat screen, so messages still count while another page covers
        // it. Labels scrolled out of view count as well.
        if (label->isVisibleTo(screen)) texts << plain(label->text()).trimmed();
    }
    return texts;
}

void Person::waitForMessage(const QString& text) {
    if (!QTest::qWaitFor([&] { return shownMessages().contains(text); }, 15000)) {
        // Lists the messages apart from the rest of the screen, so a text that differs only
        // slightly can be spotted.
        m_log.fail(m_name + u" sees the message \""_s + text + u"\" (shown: "_s + shownMessages().join(u" | "_s) +
                   u"; on screen: "_s + screenText() + u")"_s);
    }
}

QWidget* Person::bubbleOf(const QString& text) const {
    QWidget* found = nullptr;
    m_log.waitUntil(
        [&] {
            ChatScreen* screen = chatScreen();
            if (!screen || !screen->conversationPane()) return false;
            for (QLabel* label : screen->conversationPane()->findChildren<QLabel*>(u"postText"_s)) {
                if (!label->isVisible() || plain(label->text()).trimmed() != text) continue;
                for (QWidget* up = label; up; up = up->parentWidget()) {
                    // The climb does not stop at the first hit, so the outermost bubble around the
                    // label is the one returned.
                    if (up->objectName() == u"messageBubble"_s) found = up;
                }
            }
            return found != nullptr;
        },
        m_name + u" sees the bubble of \""_s + text + u"\""_s);
    return found;
}

// Like bubbleOf, but finds the bubble by the name of a part inside it, for messages without text
// of their own.
QWidget* Person::bubbleShowing(const QString& objectName) const {
    QWidget* found = nullptr;
    waitUntil(
        [&] {
            ChatScreen* screen = chatScreen();
            if (!screen || !screen->conversationPane()) return false;
            for (QWidget* part : screen->conversationPane()->findChildren<QWidget*>(objectName)) {
                if (!part->isVisible()) continue;
                for (QWidget* up = part; up; up = up->parentWidget()) {
                    if (up->objectName() == u"messageBubble"_s) found = up;
                }
            }
            return found != nullptr;
        },
        m_name + u" sees a bubble showing "_s + objectName);
    return found;
}

void Person::closeChat() {
    ChatScreen& screen = chat();
    QAbstractButton* back = nullptr;
    for (auto* button : screen.findChildren<QAbstractButton*>()) {
        const QString name = button->objectName();
        // The way back bears one of two names, and only a visible button can be the one to press.
        if (button->isVisible() && (name == u"haldenBack"_s || name == u"back"_s)) back = button;
    }
    if (!back) m_log.fail(m_name + u" finds no way back from the conversation"_s);
    click(back);
    // The screen itself stays and switches to its list, so the reference is still good here and
    // its state tells when that is done.
    waitUntil([&screen] { return screen.controller().state().showingList; }, m_name + u" sees the chat list"_s);
}

void Person::composerOption(const QString& text) {
    auto* options = find<QToolButton>(u"composerOptions"_s, u"the composer's options"_s);
    QAction* chosen = nullptr;
    for (QAction* action : options->menu()->actions()) {
        // A disabled entry counts as missing, as a user could not choose it either.
        if (action->text() == text && action->isEnabled()) chosen = action;
    }
    if (!chosen) m_log.fail(m_name + u"'s composer options offer no \""_s + text + u"\""_s);
    // The popup runs its own loop; choosing its entry is what the click does.
    chosen->trigger();
}

void Person::send(const QString& text) {
    auto* field = find<QPlainTextEdit>(u"composerField"_s, u"the composer"_s);
    field->setFocus();
    QTest::keyClicks(field, text);
    click(find<QAbstractButton>(u"composerSend"_s, u"the send button"_s));
    // The empty field is the sign that the text was taken over; whether it arrives is for
    // waitForMessage to tell.
    m_log.waitUntil([field] { return field->toPlainText().isEmpty(); }, m_name + u"'s composer empties after send"_s);
}

void Person::sendPasted(const QString& text) {
    auto* field = find<QPlainTextEdit>(u"composerField"_s, u"the composer"_s);
    field->setFocus();
    // All programs in this process share the one clipboard, so it is filled right before the
    // paste.
    QGuiApplication::clipboard()->setText(text);
    QTest::keySequence(field, QKeySequence::Paste);
    // Pasting takes effect within the key event, so the text is compared at once, without a wait.
    if (field->toPlainText() != text) m_log.fail(m_name + u"'s composer holds the pasted text"_s);
    click(find<QAbstractButton>(u"composerSend"_s, u"the send button"_s));
    m_log.waitUntil([field] { return field->toPlainText().isEmpty(); }, m_name + u"'s composer empties after send"_s);
}

void Person::chooseFromMenu(const char* key) {
    const QString text = l10n::tr(key);
    click(find<QAbstractButton>(u"haldenMenuButton"_s, u"the menu button"_s));
    QAbstractButton* entry = nullptr;
    m_log.waitUntil(
        [&] {
            const QWidget* sheet = visibleWidget(u"bottomSheet"_s);
            if (!sheet) return false;
            // Entries inside a group show once the group is open.
            for (auto* group : sheet->findChildren<QAbstractButton*>(u"haldenMenuGroup"_s)) {
                // Opened on the first try only: a later one finds the group checked and leaves it,
                // as a second click would close it again.
                if (!group->isChecked()) group->click();
            }
            for (auto* button : sheet->findChildren<QAbstractButton*>()) {
                const QString name = button->objectName();
                if ((name == u"haldenMenuRow"_s || name == u"haldenMenuItem"_s) && button->text() == text &&
                    button->isVisible()) {
                    // The entry is only remembered here; the real click follows after the wait,
                    // once nothing covers it.
                    entry = button;
                    return true;
                }
            }
            return false;
        },
        m_name + u"'s menu offers \""_s + text + u"\""_s);
    click(entry);
}

void Person::useToolbar(const char* key) {
    // Only the button of the toolbar's own action: other buttons share its
    // tooltip (the list's search field shows a "Search" icon too).
    const QString name = u"action_"_s + QString::fromLatin1(key);
    ChatScreen& screen = chat();
    for (auto* button : screen.findChildren<QToolButton*>()) {
        const QAction* action = button->defaultAction();
        if (button->isVisible() && action && action->objectName() == name) {
            click(button);
            // Leaves at once, since the click may have changed the page and the list of buttons
            // with it.
            return;
        }
    }
    // A narrow window may keep the action in the menu instead, so that is tried when no toolbar
    // button shows.
    chooseFromMenu(key);
}

void Person::backToChats() {
    static const QStringList backs = {u"back"_s, u"settingsBack"_s, u"safetyBack"_s, u"viewerBack"_s};
    // chatScreen() is null on any other page, so the loop runs until the chat is on top. Five
    // pages are the limit, so a way back that leads in circles ends too.
    for (int page = 0; page < 5 && navigator().current() != chatScreen(); ++page) {
        QWidget* current = navigator().current();
        QAbstractButton* back = nullptr;
        for (auto* button : current->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && backs.contains(button->objectName())) back = button;
        }
        if (!back) m_log.fail(m_name + u" finds no way back from "_s + current->objectName());
        click(back);
        // Compares only the address, as the page may be deleted once it is left.
        m_log.waitUntil([&] { return navigator().current() != current; },
                        m_name + u" leaves "_s + current->objectName());
    }
    // Waits for the chat screen, and fails if the steps back did not lead to it.
    chat();
}

}  // namespace tarvo::test
