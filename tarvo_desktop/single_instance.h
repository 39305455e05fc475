#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

class QLocalServer;
class QLocalSocket;

namespace tarvo {

// One running program per user and support folder. A later start hands its
// arguments to the running one over a local socket and ends.
//
// Hand-over: the later start sends its arguments as one line of compact JSON,
// ["tarvo-halden://action/contact?username=ada"], and the running program
// answers "ok\n" once it has taken them.
//
// The socket lives in the user's runtime folder (owned by the user, mode
// 0700), so no other user can take its name, and both ends check that the
// peer runs as the same user before anything is exchanged.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How long a later start waits for a running program that accepted its
    // connection to take the links; a running program can be busy that long.
    static constexpr std::chrono::milliseconds kHandOffTimeout{10000};

    // name: the socket's path, from nameFor.
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path for a support folder, in the user's runtime folder.
    // Throws StateError when there is no runtime folder only this user can enter.
    static QString nameFor(const QString& supportFolder);

    // Offers arguments to a running program: true when it took them, false
    // when none runs (no socket, or one left by a crash). Throws StateError
    // when the socket is another user's, or when a running program accepted
    // the connection but did not take the links within timeout.
    // Coroutine.
    static QCoro::Task<bool> handOff(QString name, QStringList arguments,
                                     std::chrono::milliseconds timeout = kHandOffTimeout);

    // Starts answering later starts. A socket that refuses connections was
    // left by a crash and is replaced; false when a live program holds the
    // name (it started after our hand-off found none). Throws StateError when
    // it cannot listen.
    bool listen();

    // Hands the arguments received so far, then every later one, to
    // argumentsReceived. Until then they are kept: a later start is answered
    // as soon as it has handed over, even while this program is starting.
    void startDelivering();

Q_SIGNALS:
    // A later start's arguments, each a deep link.
    void argumentsReceived(const QStringList& arguments);

private:
    void serve(QLocalSocket* socket);
    void take(QStringList arguments);

    QString m_name;
    QLocalServer* m_server = nullptr;
    bool m_delivering = false;
    QList<QStringList> m_held;
};

}  // namespace tarvo
