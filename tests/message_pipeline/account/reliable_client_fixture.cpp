/*
 * Connects a client under test to the fake message service within one process. Requests of the
 * client become calls to the service's handlers, and the replies come back as JSON or as
 * ApiException. The fixture's constructor sets up the shared group and the stored text before it
 * loads the client, so a test starts with a client ready for use. Its helpers act on either side:
 * enqueue goes through the client, while serverSend stores a message on the server that the client
 * learns of only by asking for it.
 */
#include "tests/message_pipeline/account/reliable_client_fixture.h"

#include <QCoroTask>
#include <QUrlQuery>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_chats.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {

QCoro::Task<ordered_json> DirectRequester::request(QString method, QString path, std::optional<ordered_json> body) {
    FakeRequest request;
    request.method = method.toStdString();
    request.target = path.toStdString();
    // The target keeps the query and the path drops it: "/api/v1/messages?after=0" gives the path
    // "/api/v1/messages".
    request.path = path.section(u'?', 0, 0).toStdString();
    QString query = path.section(u'?', 1);
    // QUrlQuery does not decode "+" as a space, so it is rewritten as %20 first. A real plus sign
    // arrives as %2B and is not touched.
    const QUrlQuery items(query.replace(u'+', u"%20"_s));
    for (const auto& [name, value] : items.queryItems(QUrl::FullyDecoded)) {
        request.queryItems.emplace_back(name.toStdString(), value.toStdString());
    }
    request.headers.emplace_back("Authorization", "Bearer " + m_token);
    if (body) request.body = dumpJson(*body);
    // Logged before there is an answer, so requests that fail are counted as well.
    sent.push_back(request);

    FakeResponse response;
    // A scripted answer is used once and the service never sees that request, so nothing is stored
    // for it.
    if (!scripted.empty()) {
        response = scripted.front();
        scripted.pop_front();
    } else {
        try {
            response = request.method == "POST" ? m_service.post(request) : m_service.page(request);
        } catch (const FakeApiError& e) {
            // The error is turned into a response so that handler errors and scripted ones pass
            // through the same status check below.
            response = FakeResponse::error(e.status, e.code);
        }
    }
    // The body is parsed before the status is looked at, so even a scripted error needs a body of
    // valid JSON.
    const auto answer = parseJson(QByteArray::fromStdString(response.body));
    if (response.status < 200 || response.status > 299) {
        // The code comes from the "error" field. A body that is no object, or has no such field,
        // gives "request_failed".
        const auto code = answer.is_object() ? optionalString(answer, "error") : std::nullopt;
        throw ApiException(response.status, code.value_or(u"request_failed"_s));
    }
    co_return answer;
}

QCoro::Task<void> DirectRequester::uploadAttachment(ordered_json record) {
    // Recorded with or without a server, so tests can always compare what the client uploaded.
    uploads.push_back(record);
    if (m_server != nullptr) {
        FakeRequest request;
        request.headers.emplace_back("Authorization", "Bearer " + m_token);
        FakeAttachments::Upload held;
        // The owner is taken from the token and not from the record, which is why a request with
        // nothing but the header is built.
        held.owner = m_server->accounts().authenticate(request);
        held.chatId = record.value("chat_id", std::string());
        held.kind = record.value("kind", std::string());
        held.size = record.value("size", std::int64_t{0});
        m_server->attachments().hold(record.at("id").get<std::string>(), std::move(held));
    }
    // Makes this function a coroutine, so an error thrown above appears when the task is awaited.
    co_return;
}

QString DirectRequester::identityOrigin() const {
    return u"https://example.test"_s;
}

ClientFixture::ClientFixture(std::optional<QByteArray> stored) {
    // carol is left out, so a test can use her as somebody outside the group.
    server.chats().addCommunity(kChat, "group", {{"alice", "member"}, {"bob", "member"}});
    storage.text = std::move(stored);
    await(client.load());
}

QString ClientFixture::enqueue(const QString& recipient, const QByteArray& text, const QString& chat) {
    return await(client.enqueue(recipient, MessageDraft(text, u"text/plain"_s), MessagePipeline(), chat));
}

ordered_json ClientFixture::serverSend(const std::string& sender, const std::string& recipient,
                                       const std::string& chatId) {
    // Shared by all fixtures in the process, so no two calls use the same id. The number is padded
    // to 32 digits: 1 becomes 31 zeros and a 1.
    static int counter = 0;
    ordered_json body = ordered_json::object();
    if (!chatId.empty()) body["chat_id"] = chatId;
    body["sender_id"] = sender;
    body["recipient_id"] = recipient;
    body["client_message_id"] = QString::number(++counter).rightJustified(32, u'0').toStdString();
    // The body is Base64: "aGk=" decodes to "hi".
    body["content"] = {
        {"version", 1}, {"content_type", "text/plain"}, {"body", "aGk="}, {"transforms", ordered_json::array()}};
    return service.send(sender, body);
}

ordered_json ClientFixture::outbox() const {
    return client.snapshot().at("outbox");
}

ordered_json ClientFixture::messages() const {
    return client.snapshot().at("messages");
}

}  // namespace tarvo::test
