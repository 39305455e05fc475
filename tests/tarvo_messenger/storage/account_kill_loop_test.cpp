#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/storage/file_account_storage.h"
#include "tests/support/account_writer_stream.h"
#include "tests/support/async.h"
#include "tests/support/source_root.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

namespace writer = test::account_writer;

constexpr qint64 kStored = 2000;       // stream messages in a fresh document
constexpr qint64 kStreamPerRun = 300;  // how far the stream goes beyond what was acknowledged
constexpr int kRunsPerDocument = 50;   // then a fresh document, so that its size stays bounded
constexpr int kLongestDelay = 60;      // ms after "ready" before the kill
constexpr int kDefaultRuns = 12;

QByteArray freshDocument() {
    ordered_json messages = ordered_json::array();
    for (qint64 sequence = 1; sequence <= kStored; ++sequence) messages.push_back(writer::streamRecord(sequence));
    const ordered_json document = {{"version", 1},
                                   {"cursor", kStored},
                                   {"outbox", ordered_json::array()},
                                   {"messages", std::move(messages)},
                                   {"user_id", writer::kUser}};
    return jsonBytes(document);
}

// What the writers acknowledged so far on one document.
struct Acknowledged {
    void read(const QByteArray& output) {
        for (const QByteArray& line : output.split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space < 0) continue;
            const QByteArray word = line.left(space);
            const std::string value = line.mid(space + 1).toStdString();
            if (word == writer::kCursor) {
                cursor = std::max(cursor, qint64(std::stoll(value)));
            } else if (word == writer::kEnqueued) {
                queued.insert(value);
            } else if (word == writer::kSent) {
                sent.insert(value);
            } else if (word == writer::kModuleLine) {
                module = std::max(module, qint64(std::stoll(value)));
            } else {
                continue;
            }
            ++changes;
        }
    }

    qint64 cursor = kStored;
    qint64 module = 0;
    std::set<std::string> queued;
    std::set<std::string> sent;
    long changes = 0;
};

// The stored document loads and holds every acknowledged change, and its
// messages are in order, each stream message once with its own text.
void expectHolds(const QString& path, const Acknowledged& acknowledged) {
    FileAccountStorage storage(path);
    writer::StreamServer server(0);
    ReliableClient client(storage, server, QString::fromLatin1(writer::kUser));
    test::await(client.load());
    const AccountDocument& document = client.document();
    const qint64 cursor = document.cursor();
    EXPECT_GE(cursor, acknowledged.cursor);
    const ordered_json module = client.moduleSnapshot(QString::fromLatin1(writer::kModule));
    EXPECT_GE(module.value("n", qint64(0)), acknowledged.module);

    std::set<std::string> stored;
    qint64 previous = 0;
    qint64 streamed = 0;
    for (qsizetype i = 0; i < document.messageCount(); ++i) {
        const StoredMessage& message = document.storedMessage(i);
        const qint64 sequence = message.sequence().value_or(-1);
        EXPECT_GT(sequence, previous) << "at " << i;
        previous = sequence;
        if (message.text(account_keys::kSenderId) == std::string_view(writer::kPeer)) {
            EXPECT_EQ(message.text(), dumpJson(writer::streamRecord(sequence)));
            ++streamed;
        } else {
            stored.insert(std::string(message.text(account_keys::kClientMessageId).value_or("")));
        }
    }
    EXPECT_EQ(streamed, cursor);
    std::set<std::string> outbox;
    for (qsizetype i = 0; i < document.outboxSize(); ++i) {
        outbox.insert(document.outboxEntry(i).at(account_keys::kClientMessageId).get<std::string>());
    }
    for (const std::string& id : acknowledged.queued) {
        EXPECT_TRUE(outbox.count(id) || stored.count(id)) << "queued " << id;
    }
    for (const std::string& id : acknowledged.sent) {
        EXPECT_TRUE(stored.count(id) && !outbox.count(id)) << "sent " << id;
    }
}

// A writer process commits to the document (queued messages, module saves,
// synchronised pages, sends) and is killed with SIGKILL a random moment
// after it loaded; the document it leaves must load and hold every change
// the writer acknowledged, and the next writer goes on from it, leftovers of
// the interrupted write included. TARVO_KILL_LOOP_RUNS sets the number of
// kills (by hand: 1,000).
TEST(AccountKillLoop, EveryAcknowledgedChangeSurvivesAKill) {
    const int runs = qEnvironmentVariableIsSet("TARVO_KILL_LOOP_RUNS")
                         ? qEnvironmentVariableIntValue("TARVO_KILL_LOOP_RUNS")
                         : kDefaultRuns;
    const unsigned start = std::random_device{}();
    std::mt19937 random(start);
    std::uniform_int_distribution<int> delays(0, kLongestDelay);
    const QByteArray fresh = freshDocument();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"account-kill.json"_s);
    Acknowledged acknowledged;
    long checked = 0;
    int midWrite = 0;  // kills that interrupted a write of the document
    for (int run = 0; run < runs; ++run) {
        if (run % kRunsPerDocument == 0) {
            for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) QFile::remove(dir.filePath(name));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(fresh);
            file.close();
            checked += acknowledged.changes;
            acknowledged = Acknowledged();
        }
        QProcess child;
        QByteArray output;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &child,
                         [&] { output += child.readAllStandardOutput(); });
        child.start(test::accountWriterProgram(), {path, QString::number(acknowledged.cursor + kStreamPerRun)});
        const QByteArray readyLine = QByteArray(writer::kReady) + '\n';
        const auto ready = [&] {
            return output.startsWith(readyLine) || output.contains(QByteArray('\n' + readyLine));
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready() || child.state() == QProcess::NotRunning; }, 30000));
        ASSERT_TRUE(ready()) << "run " << run << ": " << child.readAllStandardError().toStdString();
        const int delay = delays(random);
        QTimer::singleShot(delay, &child, [&child] { child.kill(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 30000));
        output += child.readAllStandardOutput();
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "run " << run << " ended by itself: " << child.readAllStandardError().toStdString();
        acknowledged.read(output);
        // The file being written is there only between the claim of the spare and the rename.
        if (QFile::exists(path + u".tmp"_s)) ++midWrite;
        expectHolds(path, acknowledged);
        ASSERT_FALSE(HasFailure()) << "run " << run << ", killed " << delay << " ms after loading (random start "
                                   << start << ")";
    }
    checked += acknowledged.changes;
    std::printf("[ kill loop ] %d kills (%d in the middle of a write), %ld acknowledged changes, every one found\n",
                runs, midWrite, checked);
}

}  // namespace
}  // namespace tarvo
