#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/api_requester.h"

// What the account writer (tarvo_account_writer, a child process that tests
// kill at random points) and its tests share: a server without HTTP whose
// messages follow from their sequences, and the lines the writer prints.
namespace tarvo::test::account_writer {

inline constexpr char kUser[] = "alice";
inline constexpr char kPeer[] = "bob";
inline constexpr char kModule[] = "kill-loop-v1";

// The lines the writer prints to its standard output, each once the change
// it names is committed (acknowledged):
//   "ready"              the document is loaded; changes follow
//   "cursor <n>"         a commit left the cursor at n
//   "enqueued <id>"      a message with client message id <id> is in the outbox
//   "sent <id>"          that message left the outbox and is stored as sent
//   "module <n>"         the module kModule holds {"n": n}
inline constexpr char kReady[] = "ready";
inline constexpr char kCursor[] = "cursor";
inline constexpr char kEnqueued[] = "enqueued";
inline constexpr char kSent[] = "sent";
inline constexpr char kModuleLine[] = "module";

// The incoming message of the stream at sequence (1 and up), from kPeer.
nlohmann::ordered_json streamRecord(qint64 sequence);

// The server's side: synchronisation pages of the stream up to end (pages of
// 100 after the cursor), and acknowledgements of sent messages, which get
// sequences far above the stream's.
class StreamServer : public ApiRequester {
public:
    explicit StreamServer(qint64 end) : m_end(end) {}

    QCoro::Task<nlohmann::ordered_json> request(QString method, QString path,
                                                std::optional<nlohmann::ordered_json> body) override;
    QCoro::Task<void> uploadAttachment(nlohmann::ordered_json record) override;
    bool metadataOnly() const override { return false; }
    QString identityOrigin() const override;

private:
    qint64 m_end;
};

}  // namespace tarvo::test::account_writer
