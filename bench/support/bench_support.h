#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/account/api_requester.h"

// What the benchmark programs share: timing, medians and the stored messages
// they measure with.
namespace tarvo::bench {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start);
// The middle of the sorted values (the upper one of an even count).
double median(std::vector<double> values);

// Writes text to a new file at path and flushes it to the disk: the floor
// of every commit, which writes the whole document to a new file. Any file
// at path is removed first and the disk settled (sync) before the clock
// starts, so that freeing its blocks stays out of the timing.
double writeAndFlush(const QByteArray& text, const QString& path);

// The envelope of a message sealed with Diffie-Hellman, about 600 bytes.
nlohmann::ordered_json sealedContent();
// That message as the server stores it, about 900 bytes: sequence index + 1,
// sent by me and by peer in turn, in chatId's chat when one is given.
nlohmann::ordered_json sealedRecord(int index, const char* me, const char* peer,
                                    std::optional<std::string> chatId = std::nullopt);

// A requester with no server behind it, for documents that only commit.
class NoServer : public ApiRequester {
public:
    QCoro::Task<nlohmann::ordered_json> request(QString, QString, std::optional<nlohmann::ordered_json>) override;
    QCoro::Task<void> uploadAttachment(nlohmann::ordered_json) override;
    bool metadataOnly() const override { return false; }
    QString identityOrigin() const override { return QStringLiteral("https://bench.invalid"); }
};

}  // namespace tarvo::bench
