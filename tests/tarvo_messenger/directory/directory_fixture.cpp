/*
 * Builds the JSON records and account documents the directory tests start from, and loads them
 * into a client with a directory on top. Text with placeholder letters is expanded first and
 * parsed afterwards, so ids work both as object keys and as values.
 */
#include "tests/tarvo_messenger/directory/directory_fixture.h"

#include <QCoroTask>

#include "message_pipeline/encoding/json.h"
#include "tests/support/async.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {

QString chatId(char placeholder) {
    // A to C map to "a" to "c" by their distance from "A". G would become "g", which is no hex
    // digit, so it gets "d".
    const char digit = placeholder == 'G' ? 'd' : char(placeholder - 'A' + 'a');
    return QString(32, QLatin1Char(digit));
}

QString chatKeyOf(char placeholder) {
    return u'@' + chatId(placeholder);
}

ordered_json json(const char* text) {
    QString expanded = QString::fromUtf8(text);
    for (char placeholder : {'A', 'B', 'C', 'G'}) {
        expanded.replace(u'<' + QString(QLatin1Char(placeholder)) + u'>', chatId(placeholder));
    }
    return parseJson(expanded);
}

ordered_json message(qint64 sequence, const char* sender, const char* recipient, QString chatId, const char* chatType) {
    ordered_json record = ordered_json::object();
    // The id follows from the sequence, "m3" for 3, so two messages with one sequence also share
    // an id.
    record["id"] = "m" + std::to_string(sequence);
    record["sequence"] = sequence;
    record["sender_id"] = sender;
    record["recipient_id"] = recipient;
    if (!chatId.isEmpty()) record["chat_id"] = toStd(chatId);
    if (*chatType) record["chat_type"] = chatType;
    record["content"] = ordered_json::object();
    return record;
}

ordered_json queued(const char* recipient, QString chatId) {
    ordered_json entry = ordered_json::object();
    if (!chatId.isEmpty()) entry["chat_id"] = toStd(chatId);
    entry["sender_id"] = kMe;
    entry["recipient_id"] = recipient;
    entry["client_message_id"] = std::string(32, '0');
    entry["content"] = ordered_json::object();
    return entry;
}

QByteArray document(const ordered_json& module, const std::vector<ordered_json>& messages,
                    const std::vector<ordered_json>& outbox) {
    ordered_json stored = {{"version", 1},
                           {"cursor", 0},
                           {"outbox", ordered_json(outbox)},
                           {"messages", ordered_json(messages)},
                           {"user_id", kMe}};
    // A null module leaves out "modules" altogether, while an empty object is stored as an empty
    // module.
    if (!module.is_null()) stored["modules"] = {{"directory-v1", module}};
    return jsonBytes(stored);
}

DirectoryFixture::DirectoryFixture(QByteArray stored)
    : storage(std::move(stored)),
      client(storage, server, QString::fromLatin1(kMe)),
      transport(u"https://example.test"_s, QString()),
      directory(client, transport) {
    // The directory already exists at this point, so it has to pick up the document when the
    // client loads it.
    await(client.load());
}

}  // namespace tarvo::test
