#include "tarvo_desktop/single_instance.h"

#include <QCoroLocalSocket>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <chrono>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

using namespace std::chrono_literals;

constexpr char kSocketPrefix[] = "tarvo-halden-";
constexpr char kAnswer[] = "ok\n";
constexpr auto kHandOffTimeout = 1000ms;
// A hand-over is one short line of links; anything longer is not ours.
constexpr qint64 kMaxLine = 1 << 20;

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

}  // namespace

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::nameFor(const QString& supportFolder) {
    const QByteArray path = QDir(supportFolder).absolutePath().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16);
    return QString::fromLatin1(kSocketPrefix) + QString::fromLatin1(digest);
}

QCoro::Task<bool> SingleInstance::handOff(QString name, QStringList arguments) {
    QLocalSocket socket;
    socket.connectToServer(name);
    // A missing server fails at once; waiting for it would only delay every first start.
    if (socket.state() == QLocalSocket::UnconnectedState) co_return false;
    const bool connected = co_await qCoro(socket).waitForConnected(kHandOffTimeout);
    if (!connected) co_return false;
    socket.write(encodeArguments(arguments));
    QByteArray answer;
    while (!answer.endsWith('\n')) {
        const bool ready = co_await qCoro(socket).waitForReadyRead(kHandOffTimeout);
        if (!ready) co_return false;
        answer += socket.readAll();
    }
    co_return answer == kAnswer;
}

void SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        // No one answered the hand-off, so the socket file is a crashed run's.
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) throw StateError("Cannot listen for later starts");
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) serve(socket);
    });
}

void SingleInstance::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxLine) socket->abort();
            return;
        }
        const auto arguments = decodeArguments(socket->readLine(kMaxLine).trimmed());
        if (!arguments) {
            socket->abort();
            return;
        }
        socket->write(kAnswer);
        socket->flush();
        Q_EMIT argumentsReceived(*arguments);
    });
}

}  // namespace tarvo
