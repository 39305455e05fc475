#include "tarvo_desktop/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoroLocalSocket>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

constexpr char kSocketPrefix[] = "tarvo-halden-";
constexpr char kAnswer[] = "ok\n";
// A hand-over is one short line of links; anything longer is not ours.
constexpr qint64 kMaxLine = 1 << 20;
// Another start holds the listen lock for a moment only.
constexpr std::chrono::milliseconds kLockTimeout{5000};

QByteArray encodeArguments(const QStringList& arguments) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString& argument : arguments) list.push_back(utf8Bytes(argument).toStdString());
    return QByteArray::fromStdString(list.dump()) + '\n';
}

std::optional<QStringList> decodeArguments(const QByteArray& line) {
    const auto list = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    QStringList arguments;
    for (const auto& item : list) {
        if (!item.is_string()) return std::nullopt;
        const QByteArray bytes = QByteArray::fromStdString(item.get<std::string>());
        if (!isValidUtf8(bytes)) return std::nullopt;
        arguments.append(decodeUtf8(bytes));
    }
    return arguments;
}

// A real folder (not a link) of this user that no one else may enter.
bool privateFolder(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The connected peer runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const int descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

// Whether a program listens on name. Only a missing socket or a refused
// connection means none does: a busy program still accepts connections (the
// system queues them), even when it does not get round to answering.
bool someoneListens(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.state() != QLocalSocket::UnconnectedState) {
        probe.abort();
        return true;
    }
    const QLocalSocket::LocalSocketError error = probe.error();
    return error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError;
}

std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
}

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::nameFor(const QString& supportFolder) {
    // The shared temporary folder would let another user take the name first.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !privateFolder(runtime)) throw StateError("No private runtime folder");
    const QByteArray path = QDir(supportFolder).absolutePath().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16);
    return runtime + QLatin1Char('/') + QLatin1String(kSocketPrefix) + QString::fromLatin1(digest);
}

QCoro::Task<bool> SingleInstance::handOff(QString name, QStringList arguments, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.state() == QLocalSocket::UnconnectedState) {
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError) {
            co_return false;
        }
        throw StateError("Cannot reach the running program");
    }
    if (socket.state() != QLocalSocket::ConnectedState) {
        // A full queue of connections: the program is there, only busy.
        const bool connected = co_await qCoro(socket).waitForConnected(remaining(deadline));
        if (!connected) throw StateError("The running program does not answer");
    }
    // Links go to nobody but this user's own program.
    if (!peerIsThisUser(socket)) throw StateError("The program's socket belongs to another user");
    socket.write(encodeArguments(arguments));
    QByteArray answer;
    while (!answer.contains('\n')) {
        const bool ready = co_await qCoro(socket).waitForReadyRead(remaining(deadline));
        if (!ready) throw StateError("The running program does not answer");
        answer += socket.readAll();
    }
    if (answer != kAnswer) throw StateError("The running program refused the links");
    co_return true;
}

bool SingleInstance::listen() {
    Q_ASSERT(!m_server);
    // Two starts that both find a crashed run's socket must not both replace
    // it: the check and the replacement happen under one lock.
    QLockFile lock(m_name + QLatin1String(".lock"));
    if (!lock.tryLock(kLockTimeout)) throw StateError("Cannot listen for later starts");
    auto server = std::make_unique<QLocalServer>(this);
    if (!server->listen(m_name)) {
        if (someoneListens(m_name)) return false;
        // Connections are refused: the socket file is a crashed run's.
        QLocalServer::removeServer(m_name);
        if (!server->listen(m_name)) throw StateError("Cannot listen for later starts");
    }
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) serve(socket);
    });
    return true;
}

void SingleInstance::startDelivering() {
    m_delivering = true;
    const QList<QStringList> held = std::exchange(m_held, {});
    QPointer<SingleInstance> self(this);
    for (const QStringList& arguments : held) {
        Q_EMIT argumentsReceived(arguments);
        if (!self) return;
    }
}

void SingleInstance::take(QStringList arguments) {
    if (!m_delivering) {
        m_held.append(std::move(arguments));
        return;
    }
    Q_EMIT argumentsReceived(arguments);
}

void SingleInstance::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(*socket)) {
        socket->abort();
        return;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxLine) socket->abort();
            return;
        }
        auto arguments = decodeArguments(socket->readLine(kMaxLine).trimmed());
        if (!arguments) {
            socket->abort();
            return;
        }
        socket->write(kAnswer);
        socket->flush();
        take(std::move(*arguments));
    });
}

}  // namespace tarvo
