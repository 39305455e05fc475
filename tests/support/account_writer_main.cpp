// A child process for the account document's kill tests: it opens the
// document at the given path and commits to it as fast as it can until it is
// killed (or 60 s have passed): messages queued, module saves, synchronised
// pages from a stream that ends at the given sequence, and sends. It prints
// one line for every acknowledged change (account_writer_stream.h). Usage:
//   tarvo_account_writer <document file> <stream end>
#include <QCoreApplication>
#include <QCoroTask>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <csignal>
#endif

#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tarvo_messenger/storage/file_account_storage.h"
#include "tests/support/account_writer_stream.h"

namespace {

using nlohmann::ordered_json;
namespace writer = tarvo::test::account_writer;

// Written and flushed at once: a line printed before a kill reaches the parent.
void say(const char* word, const std::string& value = {}) {
    std::string line = word;
    if (!value.empty()) line += " " + value;
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

QCoro::Task<void> commitForever(tarvo::ReliableClient* client) {
    tarvo::MessagePipeline pipeline;
    qint64 module = client->moduleSnapshot(QString::fromLatin1(writer::kModule)).value("n", qint64(0));
    for (int round = 0;; ++round) {
        const QString text = QStringLiteral("queued %1").arg(round);
        const QString id = co_await client->enqueue(QString::fromLatin1(writer::kPeer),
                                                    tarvo::MessageDraft(text.toUtf8(), QStringLiteral("text/plain")),
                                                    pipeline, QString());
        say(writer::kEnqueued, id.toStdString());
        if (round % 3 == 1) {
            ++module;
            const ordered_json state = {{"n", module}};
            co_await client->saveModuleState(QString::fromLatin1(writer::kModule), state);
            say(writer::kModuleLine, std::to_string(module));
        }
        if (round % 4 == 2) co_await client->synchronize();
        if (round % 5 == 4) {
            QStringList queued;
            const tarvo::AccountDocument& document = client->document();
            for (qsizetype i = 0; i < document.outboxSize(); ++i) {
                queued.append(tarvo::message_record::text(document.outboxEntry(i), "client_message_id"));
            }
            co_await client->flush();
            for (const QString& sent : queued) say(writer::kSent, sent.toStdString());
        }
    }
}

QCoro::Task<int> run(QString path, qint64 end) {
    tarvo::FileAccountStorage storage(path);
    writer::StreamServer server(end);
    tarvo::ReliableClient client(storage, server, QString::fromLatin1(writer::kUser));
    QObject::connect(&client, &tarvo::ReliableClient::revisionChanged,
                     [&client] { say(writer::kCursor, std::to_string(client.document().cursor())); });
    co_await client.load();
    say(writer::kReady);
    co_await commitForever(&client);
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test that started it
#endif
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvo_account_writer <document file> <stream end>\n");
        return 2;
    }
    QTimer::singleShot(60000, &app, [] { std::_Exit(3); });
    const int status = QCoro::waitFor(run(QString::fromLocal8Bit(argv[1]), std::stoll(argv[2])));
    return status;
}
