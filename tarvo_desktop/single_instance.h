#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace tarvo {

// One running program per user and support folder. A later start hands its
// arguments to the running one over a local socket and ends.
//
// Hand-over: the later start sends its arguments as one line of compact JSON,
// ["tarvo-halden://action/contact?username=ada"], and the running program
// answers "ok\n" once it has taken them.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name: the socket's name, from singleInstanceName.
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's name for a support folder.
    static QString nameFor(const QString& supportFolder);

    // Offers arguments to a running program; true when it took them.
    // Coroutine: answers false when none answers within a second.
    static QCoro::Task<bool> handOff(QString name, QStringList arguments);

    // Starts answering later starts, replacing a stale socket left by a crash.
    // Throws StateError when it cannot listen.
    void listen();

Q_SIGNALS:
    // A later start's arguments, each a deep link.
    void argumentsReceived(const QStringList& arguments);

private:
    void serve(QLocalSocket* socket);

    QString m_name;
    QLocalServer* m_server = nullptr;
};

}  // namespace tarvo
