/*
 * Runs the sign-in screen: it reads the saved server address, optionally restores a saved login,
 * and takes a login, registration or pasted token through to a SignedInAccount handed over by
 * signedIn. start must be called once, since the state begins busy and most actions refuse to run
 * until initializeServer clears that flag. Restoring and submitting both end in connect, which
 * opens transport, storage, client and keys in that order and closes them again on failure.
 * Coroutines can outlive the screen, so they hold shared services in locals and test a QPointer
 * after waiting before they touch members.
 */
#include "tarvo_messenger/connect/connect_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/connect/connect_keys.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/keys/password_rules.h"
#include "tarvo_messenger/safety/safety_consent.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/session/server_preferences.h"
#include "tarvo_messenger/session/session_store.h"
#include "tarvo_messenger/storage/file_account_storage.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
namespace keys = connect_keys;

namespace {

// Overwrites the characters before letting the text go, when this is the
// last holder of its buffer; a holder that shares it wipes it in turn.
void wipe(QString& text) {
    // Without the isDetached test, fill() would first detach a shared string and write the zeros
    // into a fresh copy, leaving the original characters in memory.
    if (!text.isEmpty() && text.isDetached()) text.fill(QChar(u'\0'));
    text.clear();
}

// A token goes into a request header as it is; blanks or control characters
// inside it could only come from a bad paste and must never reach the header.
bool isHeaderSafeToken(const QString& token) {
    for (const QChar c : token) {
        // Accepts 0x21 to 0x7e, the visible ASCII characters. "ab c" fails at the blank (0x20),
        // and an accented letter fails at the upper bound.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return false;
    }
    return true;
}

// Wraps a ready value in a task, so that a plain lambda can return either this or the task of a
// real prompt.
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// Closes what a failed or abandoned attempt opened.
QCoro::Task<void> release(std::shared_ptr<ApiTransport> transport, std::unique_ptr<AccountStorage> storage) {
    // Either argument may be null, depending on how far the attempt got. Both are taken by value,
    // so the storage is destroyed with this frame even when its close() throws.
    if (transport) transport->close();
    if (!storage) co_return;
    try {
        co_await storage->close();
    } catch (const std::exception&) {
        // The attempt's own failure is what the user sees; nothing was written.
    }
}

// An exception_ptr can be inspected only by rethrowing it. The pointer must not be null, as
// rethrowing a null one is undefined.
bool isApiStatus(const std::exception_ptr& failure, int status) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& api) {
        return api.status() == status;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Maps a failure to the localisation key of the error line; failure must not be null. One server
// code can need two texts: kInvalidUsername gives "s020" when registering a user name, but
// "account_contact_invalid" for a contact registration or a login. Unknown codes and other
// exceptions share "s026".
QString connectErrorKey(const std::exception_ptr& failure, bool usernameRegistration) {
    try {
        std::rethrow_exception(failure);
    } catch (const SessionSaveException&) {
        return u"s017"_s;
    } catch (const ApiException& api) {
        const QString code = api.error();
        if (code == QLatin1StringView(keys::kUsernameTaken)) return u"s019"_s;
        if (code == QLatin1StringView(keys::kInvalidUsername)) {
            return usernameRegistration ? u"s020"_s : u"account_contact_invalid"_s;
        }
        if (code == QLatin1StringView(keys::kContactRegistrationUnavailable)) return u"account_channel_unavailable"_s;
        if (code == QLatin1StringView(keys::kInvalidPassword)) return u"s021"_s;
        if (code == QLatin1StringView(keys::kInvalidCredentials)) return u"s022"_s;
        if (code == QLatin1StringView(keys::kTooManyAttempts)) return u"s023"_s;
        if (code == QLatin1StringView(keys::kRegistrationDisabled)) return u"s024"_s;
        if (code == QLatin1StringView(keys::kAuthUnavailable)) return u"s025"_s;
        return u"s026"_s;
    } catch (...) {
        return u"s026"_s;
    }
}

ConnectController::ConnectController(ConnectEnvironment environment, bool autoRestore, std::optional<QString> notice,
                                     ConnectPrompts& prompts, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)), m_autoRestore(autoRestore), m_prompts(prompts) {
    Q_ASSERT(m_environment.secureStore);
    if (m_environment.sessions) {
        // A store supplied by the environment is borrowed: the empty deleter gives it the same
        // pointer type as the default store without ever freeing it. Its owner must keep it alive
        // for as long as a coroutine here may use it.
        m_sessions = std::shared_ptr<SessionStore>(m_environment.sessions, [](SessionStore*) {});
    } else {
        m_sessions = defaultSessionStore(*m_environment.secureStore);
    }
    m_serverPreferences = serverPreferences(*m_environment.secureStore);
    m_state.server = m_environment.defaultServer.isEmpty() ? defaultApiUrl() : m_environment.defaultServer;
    m_state.error = std::move(notice);
    m_state.restoring = autoRestore;
    // Locks the form until initializeServer has put the saved address in place; otherwise a submit
    // could go to the default server.
    m_state.busy = true;
}

ConnectController::~ConnectController() {
    // Cuts short an options request still under way. loadAccountOptions holds its own reference to
    // the transport, so the object itself survives until that coroutine ends.
    if (m_optionsTransport) m_optionsTransport->close();
    wipe(m_token);
    wipe(m_password);
    wipe(m_confirmation);
}

void ConnectController::start() {
    auto task = initializeServer();
    Q_UNUSED(task);  // initializeServer() handles its own failures
}

void ConnectController::publish() {
    Q_EMIT stateChanged(m_state);
}

void ConnectController::setError(QString key) {
    m_state.error = std::move(key);
    publish();
}

// The secrets are not part of m_state, so the counter is the one sign in the published state that
// they were emptied. Callers must publish afterwards.
void ConnectController::clearSecrets() {
    wipe(m_token);
    wipe(m_password);
    wipe(m_confirmation);
    ++m_state.secretsCleared;
}

void ConnectController::setServer(QString text) {
    m_state.server = std::move(text);
}

void ConnectController::setIdentifier(QString text) {
    m_state.identifier = std::move(text);
}

// The old text is wiped before the assignment, which would otherwise release its buffer with the
// characters still in it. The password and confirmation setters do the same.
void ConnectController::setToken(QString text) {
    wipe(m_token);
    m_token = std::move(text);
}

void ConnectController::setPassword(QString text) {
    wipe(m_password);
    m_password = std::move(text);
}

void ConnectController::setConfirmation(QString text) {
    wipe(m_confirmation);
    m_confirmation = std::move(text);
}

void ConnectController::setRemember(bool remember) {
    if (m_state.busy) return;
    m_state.remember = remember;
    publish();
}

// Secrets do not carry over from one mode to another. Registering also asks the server which login
// kinds it offers, and the answer arrives later through a second publish.
void ConnectController::chooseMode(ConnectMode mode) {
    if (m_state.busy) return;
    m_state.mode = mode;
    m_state.error.reset();
    clearSecrets();
    publish();
    if (mode == ConnectMode::Register) {
        auto task = loadAccountOptions();
        Q_UNUSED(task);  // ignores its failures
    }
}

void ConnectController::chooseLoginKind(QString kind) {
    if (m_state.busy) return;
    // The user name can always be chosen; e-mail and phone need a positive answer from
    // loadAccountOptions. With offersPhone false, a request for the phone kind changes nothing.
    const bool offered = kind == QLatin1StringView(keys::kUsername) ||
                         (kind == QLatin1StringView(keys::kEmail) && m_state.offersEmail) ||
                         (kind == QLatin1StringView(keys::kPhone) && m_state.offersPhone);
    if (!offered) return;
    m_state.loginKind = std::move(kind);
    wipe(m_password);
    wipe(m_confirmation);
    ++m_state.secretsCleared;
    m_state.error.reset();
    publish();
}

void ConnectController::submit() {
    auto task = connect();
    Q_UNUSED(task);  // connect() reports its own failures
}

// Enter submits only from the field that completes the current mode: the token, the login
// password, or the confirmation when registering a user name. Enter in the password field while
// registering does nothing.
void ConnectController::submitFrom(ConnectField field) {
    const bool usernameRegistration =
        m_state.mode == ConnectMode::Register && m_state.loginKind == QLatin1StringView(keys::kUsername);
    switch (field) {
        case ConnectField::Token:
            if (m_state.mode == ConnectMode::Token) submit();
            return;
        case ConnectField::Password:
            // In register mode Enter must not send before the confirmation is typed.
            if (m_state.mode == ConnectMode::Login) submit();
            return;
        case ConnectField::Confirmation:
            if (usernameRegistration) submit();
            return;
        case ConnectField::Server:
        case ConnectField::Identifier:
            return;
    }
}

void ConnectController::retryRestore() {
    auto task = restore();
    Q_UNUSED(task);  // restore() reports its own failures
}

void ConnectController::showForm() {
    if (m_state.busy) return;
    m_state.restoring = false;
    m_state.error.reset();
    publish();
}

void ConnectController::requestAccountLink(QString purpose) {
    if (m_state.busy) return;
    auto task = openAccountLinkRequest(std::move(purpose));
    Q_UNUSED(task);  // reports its own failures
}

QCoro::Task<void> ConnectController::initializeServer() {
    QPointer<ConnectController> self(this);
    std::shared_ptr<ServerPreferences> preferences = m_serverPreferences;
    std::optional<QString> saved;
    try {
        saved = co_await preferences->read();
    } catch (const std::exception&) {
        // An unreadable address leaves the default in the field.
    }
    // The local preferences pointer kept the store alive through the await, but the members are
    // gone if the screen closed.
    if (!self) co_return;
    if (saved) m_state.server = *saved;
    // Must come before restore(), which returns at once while busy is set.
    m_state.busy = false;
    publish();
    if (m_autoRestore) co_await restore();
}

// Ends in one of four ways: no saved login shows the form, an expired one is removed and reported
// as "s015", a usable one goes on to connect, and an exception becomes "s016" with restoring left
// on.
QCoro::Task<void> ConnectController::restore() {
    if (m_state.busy) co_return;
    QPointer<ConnectController> self(this);
    std::shared_ptr<SessionStore> sessions = m_sessions;
    m_state.busy = true;
    m_state.error.reset();
    publish();
    bool failed = false;
    try {
        const std::optional<SavedSession> saved = co_await sessions->read();
        if (!self) co_return;
        if (!saved) {
            m_state.restoring = false;
            m_state.busy = false;
            publish();
            co_return;
        }
        m_state.server = saved->server;
        m_state.identifier = saved->user;
        if (saved->expired()) {
            // Passing the token limits the removal to the login just read, so that a newer one
            // stored meanwhile is kept.
            const std::optional<QString> expectedToken = saved->token;
            co_await sessions->clear(expectedToken);
            if (!self) co_return;
            m_state.restoring = false;
            m_state.busy = false;
            m_state.error = u"s015"_s;
            publish();
            co_return;
        }
        // connect refuses to start while busy is set. It sets the flag again before its first
        // wait, so no other action can slip in between.
        m_state.busy = false;
        co_await connect(*saved);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed && self) {
        m_state.busy = false;
        setError(u"s016"_s);
    }
}

// Takes one attempt from address to signed-in account. A given resume overrides the chosen mode:
// its server and token are used and the typed credentials are ignored. Expected problems are
// thrown inside the try block, so that cleanup and the choice of error text happen once, below it.
QCoro::Task<void> ConnectController::connect(std::optional<SavedSession> resume) {
    if (m_state.busy) co_return;
    QPointer<ConnectController> self(this);
    const ConnectMode mode = m_state.mode;
    const bool registering = !resume && mode == ConnectMode::Register;
    const bool usernameRegistration = registering && m_state.loginKind == QLatin1StringView(keys::kUsername);
    // Checked before busy is set, so a refusal has nothing to undo. Registration by e-mail or
    // phone skips both checks.
    if (usernameRegistration) {
        if (m_password != m_confirmation) {
            setError(u"s027"_s);
            co_return;
        }
        if (!isAcceptableAccountPassword(m_password)) {
            setError(u"s021"_s);
            co_return;
        }
    }
    m_state.busy = true;
    m_state.error.reset();
    publish();

    // Everything below lives in this frame, so that it can be closed even when
    // the screen has gone meanwhile.
    std::shared_ptr<SessionStore> sessions = m_sessions;
    std::shared_ptr<ServerPreferences> preferences = m_serverPreferences;
    // Settings and inputs are copied because the user can go on typing, or the screen can vanish,
    // during the waits below.
    const ConnectEnvironment environment = m_environment;
    const QString loginKind = m_state.loginKind;
    const QString identifier = m_state.identifier;
    const bool remember = m_state.remember;
    // This copy shares its buffer with m_password. The first of the two to be wiped merely lets
    // go, and the second overwrites the characters, so both must be wiped on every path.
    QString password = m_password;
    QString typedToken = m_token;
    std::shared_ptr<ApiTransport> transport;
    std::unique_ptr<AccountStorage> storage;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DhController> keyController;
    // Holds the consent version accepted before registration, when there is no account yet to
    // record it for. It is posted once the new token works.
    std::optional<QString> acceptedVersion;
    std::exception_ptr failure;
    bool badAddress = false;
    bool abandoned = false;

    try {
        QString normalized;
        try {
            normalized = normalizeServerUrl(resume ? resume->server : m_state.server);
        } catch (const std::exception&) {
            // Remembers that the address was at fault, since the outer handler catches every
            // std::exception alike and the user should see "s268" here.
            badAddress = true;
            throw;
        }
        // Saved before signing in, so the address is kept even when the attempt fails later.
        co_await preferences->save(normalized);
        if (!self) {
            abandoned = true;
        } else {
            m_state.server = normalized;
        }

        QString token;
        std::optional<qint64> expiresAt;
        if (abandoned) {
            // Nothing more to open.
        } else if (resume) {
            token = resume->token;
            expiresAt = resume->expiresAt;
        } else if (mode == ConnectMode::Token) {
            token = typedToken.trimmed();
            if (!isHeaderSafeToken(token)) throw StateError("Invalid token");
        } else {
            // Signing in needs a transport with an empty token. It is closed after the reply, and
            // a second one is made with the token received.
            transport = std::make_shared<ApiTransport>(normalized, QString(), environment.limits);
            if (registering) {
                ConnectPrompts* prompts = &m_prompts;
                std::function<void(const QString&)> keepVersion = [&acceptedVersion](const QString& version) {
                    acceptedVersion = version;
                };
                // Captures self and a pointer to the prompts instead of this. The question may
                // come after a wait, so it answers no once the screen is gone and does not touch
                // the prompts.
                ConsentAsk ask = [self, prompts, transport](QString version) {
                    if (!self) return answer(false);
                    return prompts->askSafetyConsent(transport, std::move(version), true);
                };
                const bool accepted = co_await ensureSafetyConsent(transport, true, keepVersion, ask);
                // No registration without a settled consent on a screen still shown.
                if (!self || !accepted) abandoned = true;
            }
            if (!abandoned) {
                // A login sends no kind; a registration names the one chosen.
                const std::optional<QString> kind =
                    registering ? std::optional<QString>(loginKind) : std::optional<QString>();
                const nlohmann::ordered_json reply =
                    co_await transport->authenticate(identifier, password, kind, registering);
                transport->close();
                transport.reset();
                if (!self) {
                    abandoned = true;
                } else if (const auto* pending = optionalValue(reply, keys::kVerificationRequired);
                           pending && pending->is_boolean() && pending->get<bool>()) {
                    // The account exists but has no token yet. The identifier is kept for a later
                    // "verify" link request, and the form moves to login. Returning directly is
                    // fine here: the transport is already closed and no storage has been opened.
                    m_state.pendingVerification = identifier;
                    m_state.mode = ConnectMode::Login;
                    wipe(m_password);
                    wipe(m_confirmation);
                    ++m_state.secretsCleared;
                    m_state.error = u"account_verification_pending"_s;
                    m_state.busy = false;
                    publish();
                    wipe(password);
                    co_return;
                } else {
                    token = requireString(reply, keys::kToken);
                    expiresAt = optionalInt(reply, keys::kExpiresAt);
                }
            }
        }
        // The token replaces the credentials from here on, so they are not kept in memory through
        // the requests that follow.
        wipe(password);
        wipe(typedToken);

        if (!abandoned) {
            transport = std::make_shared<ApiTransport>(resume ? resume->server : normalized, token, environment.limits);
            transport->setMetadataOnly(true);
            const nlohmann::ordered_json me = co_await transport->me();
            if (requireString(me, keys::kKind) != QLatin1StringView(keys::kKindUser)) {
                throw StateError("Use a user token");
            }
            const QString userId = requireString(me, keys::kId);
            // Needs the authenticated transport, and goes ahead of the account's own consent check
            // below.
            if (acceptedVersion) co_await postSafetyConsent(transport, *acceptedVersion);
            bool consented = false;
            if (self) {
                ConnectPrompts* prompts = &m_prompts;
                const std::function<void(const QString&)> noCallback;
                ConsentAsk ask = [self, prompts, transport](QString version) {
                    if (!self) return answer(false);
                    return prompts->askSafetyConsent(transport, std::move(version), false);
                };
                consented = co_await ensureSafetyConsent(transport, false, noCallback, ask);
            }
            // Declining is not an error: the form returns without a message. Only the transport is
            // open at this point, so closing it is the whole cleanup.
            if (!self || !consented) {
                transport->close();
                if (self) {
                    m_state.busy = false;
                    m_state.restoring = false;
                    publish();
                }
                co_return;
            }
            // Reported as a 401 so that it takes the path of a refused token. A login saved for
            // user "a" whose token now answers as "b" is removed from the store and shown as
            // "s028".
            if (resume && resume->user != userId)
                throw ApiException(401, QString::fromLatin1(keys::kSessionUserMismatch));

            auto account = std::make_shared<SignedInAccount>();
            account->session = SavedSession{transport->origin(), userId, token, expiresAt};
            const QString origin = transport->origin();
            // The order matters: the client works on the storage and transport, and the key
            // controller on the client and transport. A screen closed between the steps is thrown
            // as an error, so that the common cleanup closes what is already open.
            storage = co_await openAccountStorage(origin, userId, environment.supportFolder);
            if (!self) throw StateError("Screen closed");
            client = std::make_unique<ReliableClient>(*storage, *transport, userId);
            co_await client->load();
            if (!self) throw StateError("Screen closed");
            keyController = std::make_unique<DhController>(*client, *transport);
            co_await keyController->initialize();
            if (!self) throw StateError("Screen closed");
            // A resumed login is already stored. For a new one without remember, the store is
            // cleared whatever token it holds, so the next start does not restore an earlier
            // account.
            if (!resume) {
                if (remember) {
                    co_await sessions->save(account->session);
                } else {
                    const std::optional<QString> anyToken;
                    co_await sessions->clear(anyToken);
                }
            }
            if (!self) throw StateError("Screen closed");
            clearSecrets();
            publish();
            // Moving the smart pointers does not move the objects, so the references that the
            // client and the key controller were built with stay valid. The account now owns all
            // four.
            account->storage = std::move(storage);
            account->transport = std::move(transport);
            account->client = std::move(client);
            account->keys = std::move(keyController);
            // busy stays on: the screen is replaced.
            Q_EMIT signedIn(std::move(account));
            co_return;
        }
    } catch (const std::exception&) {
        // C++ does not allow co_await in a catch handler, so the exception is stored and the
        // cleanup, which has to wait, runs after it.
        failure = std::current_exception();
    }
    // Needed when the failure came before the wipes above; for strings already emptied it has no
    // effect.
    wipe(password);
    wipe(typedToken);
    // Taken down in reverse order, users before the things they use, so neither is left working on
    // a closed storage or transport.
    keyController.reset();
    client.reset();
    co_await release(std::move(transport), std::move(storage));
    // The screen has gone or the consent before registration was declined; there is no failure to
    // report.
    if (abandoned && !failure) {
        if (self) {
            m_state.busy = false;
            publish();
        }
        co_return;
    }
    // failure is set by now: an attempt that was not abandoned either returned inside the try
    // block or threw.
    const bool resumedUnauthorized = resume && isApiStatus(failure, 401);
    if (resumedUnauthorized) {
        try {
            // Only if the store still holds that very login.
            const std::optional<QString> expectedToken = resume->token;
            co_await sessions->clear(expectedToken);
        } catch (const std::exception&) {
            // The next start finds the login refused again.
        }
    }
    // Comes after the clearing above, so a refused login is removed even if the screen has closed.
    if (!self) co_return;
    // A refused login leaves the restore view for the form. In the other cases restoring stays as
    // it was, so after a network failure the same saved login can be tried again with
    // retryRestore.
    if (resumedUnauthorized) {
        m_state.restoring = false;
        m_state.error = u"s028"_s;
    } else if (badAddress) {
        m_state.error = u"s268"_s;
    } else {
        m_state.error = connectErrorKey(failure, usernameRegistration);
    }
    m_state.busy = false;
    publish();
}

QCoro::Task<void> ConnectController::loadAccountOptions() {
    QPointer<ConnectController> self(this);
    std::shared_ptr<ApiTransport> transport;
    try {
        // The newest request replaces an earlier one still waiting, for instance after switching
        // to register twice.
        if (m_optionsTransport) m_optionsTransport->close();
        transport = std::make_shared<ApiTransport>(m_state.server, QString(), m_environment.limits);
        m_optionsTransport = transport;
        const nlohmann::ordered_json reply =
            co_await transport->request(u"GET"_s, QString::fromLatin1(keys::kAuthOptions), std::nullopt);
        if (self && reply.is_object()) {
            // A missing key or a value that is not a boolean counts as not offered: true enables
            // the kind, 1 or "true" does not.
            const auto offered = [&reply](const char* key) {
                const auto* value = optionalValue(reply, key);
                return value && value->is_boolean() && value->get<bool>();
            };
            m_state.offersEmail = offered(keys::kEmail);
            m_state.offersPhone = offered(keys::kPhone);
            publish();
        }
    } catch (const std::exception&) {
        // Without an answer only the user name can be chosen.
    }
    // Reset only if the member still holds this call's transport. If call B replaced call A, A
    // must not drop B's transport, which the destructor may need to close.
    if (self && m_optionsTransport == transport) m_optionsTransport.reset();
    if (transport) transport->close();
}

QCoro::Task<void> ConnectController::openAccountLinkRequest(QString purpose) {
    QPointer<ConnectController> self(this);
    ConnectPrompts* prompts = &m_prompts;
    std::shared_ptr<ApiTransport> transport;
    bool failed = false;
    try {
        transport = std::make_shared<ApiTransport>(m_state.server, QString(), m_environment.limits);
        // A verification link goes to the contact that was registered, even if the identifier
        // field has been edited since. Without a pending one, or for another purpose, the field's
        // text is used.
        const QString identifier = purpose == QLatin1StringView(keys::kPurposeVerify) && m_state.pendingVerification
                                       ? *m_state.pendingVerification
                                       : m_state.identifier;
        co_await prompts->showAccountLinkRequest(transport, identifier, purpose);
    } catch (const std::exception&) {
        failed = true;
    }
    // The view uses the transport until it closes, so this waits for the prompt to finish and then
    // runs on success and failure alike, with or without the screen.
    if (transport) transport->close();
    if (failed && self) setError(u"account_link_failed"_s);
}

}  // namespace tarvo
