/*
 * Serves the upload and download of attachments over four routes, with every request authenticated
 * first. An upload moves through two maps: start puts a record in m_pending, chunk appends pieces
 * to it in order, and complete checks size and digest before moving it to m_held. Downloads read
 * m_held alone, so a partial upload is never served. Chats and messages are asked at request time
 * who may upload to a chat or read from it. Both maps can be saved to JSON and loaded again,
 * partial uploads included.
 */
#include "tests/support/fake_attachments.h"

#include <QCryptographicHash>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_json.h"
#include "tests/support/fake_message_service.h"

namespace tarvo::test {

namespace {

// 64 MiB, inclusive: a declared size of exactly 67,108,864 bytes still passes.
constexpr std::int64_t kMaxAttachmentBytes = 64 * 1024 * 1024;
// Serves two purposes: the upper limit of an uploaded piece and the fixed step between downloaded
// ones. It is a multiple of 3, so a full piece becomes 65,536 Base64 characters without padding.
constexpr qsizetype kMaxPieceBytes = 49152;

// Accepts exactly 32 lowercase hex digits; capitals answer 400 as well.
std::string requireId(const nlohmann::ordered_json& body) {
    static const std::regex pattern("^[0-9a-f]{32}$");
    std::string id = requireStringField(body, "id");
    if (!std::regex_match(id, pattern)) throw FakeApiError{400, "invalid_attachment_id"};
    return id;
}

// The same rule for the query string; a missing id and a malformed one give the same error.
std::string requireQueryId(const FakeRequest& request) {
    static const std::regex pattern("^[0-9a-f]{32}$");
    const auto id = request.query("id");
    if (!id || !std::regex_match(*id, pattern)) throw FakeApiError{400, "invalid_attachment_id"};
    return *id;
}

// The bytes go out as Base64 because JSON strings must be valid UTF-8. next_index is kept so that
// a partial upload can go on after a load.
nlohmann::ordered_json saveUploads(const std::map<std::string, FakeAttachments::Upload>& uploads) {
    nlohmann::ordered_json saved = nlohmann::ordered_json::object();
    for (const auto& [id, upload] : uploads) {
        saved[id] = {{"owner", upload.owner},         {"chat_id", upload.chatId},
                     {"kind", upload.kind},           {"size", upload.size},
                     {"sha256", upload.sha256},       {"data", upload.received.toBase64().toStdString()},
                     {"next_index", upload.nextIndex}};
    }
    return saved;
}

// Reads what saveUploads writes. Each field is required: at() throws when one is missing.
std::map<std::string, FakeAttachments::Upload> loadUploads(const nlohmann::ordered_json& saved) {
    std::map<std::string, FakeAttachments::Upload> uploads;
    for (const auto& [id, record] : saved.items()) {
        FakeAttachments::Upload upload;
        upload.owner = record.at("owner").get<std::string>();
        upload.chatId = record.at("chat_id").get<std::string>();
        upload.kind = record.at("kind").get<std::string>();
        upload.size = record.at("size").get<std::int64_t>();
        upload.sha256 = record.at("sha256").get<std::string>();
        upload.received = QByteArray::fromBase64(QByteArray::fromStdString(record.at("data").get<std::string>()));
        upload.nextIndex = record.at("next_index").get<std::int64_t>();
        uploads[id] = std::move(upload);
    }
    return uploads;
}

}  // namespace

// Keeps references, so the server and its accounts must outlive this object.
FakeAttachments::FakeAttachments(FakeTarvoServer& server) : m_server(server), m_accounts(server.accounts()) {}

// The handlers capture this, so the object must live as long as the server may call them.
void FakeAttachments::registerRoutes(FakeTarvoServer& server) {
    server.route("POST", "/api/v1/attachments", [this](const FakeRequest& r) { return start(r); });
    server.route("POST", "/api/v1/attachments/chunk", [this](const FakeRequest& r) { return chunk(r); });
    server.route("POST", "/api/v1/attachments/complete", [this](const FakeRequest& r) { return complete(r); });
    server.route("GET", "/api/v1/attachments", [this](const FakeRequest& r) { return download(r); });
}

FakeResponse FakeAttachments::start(const FakeRequest& request) {
    const std::string owner = m_accounts.authenticate(request);
    const auto body = request.jsonBody();
    const std::string id = requireId(body);
    Upload upload;
    upload.owner = owner;
    upload.chatId = requireStringField(body, "chat_id");
    upload.size = requireIntField(body, "size");
    upload.sha256 = requireStringField(body, "sha256");
    if (body.contains("kind")) upload.kind = requireStringField(body, "kind");
    // Zero is allowed: such an upload can be completed without a single chunk, since chunk refuses
    // empty pieces.
    if (upload.size < 0 || upload.size > kMaxAttachmentBytes) throw FakeApiError{413, "attachment_too_large"};
    // Called for its check alone; the chat it returns is not needed.
    if (!upload.chatId.empty()) m_server.chats().memberChat(upload.chatId, owner);
    // The owner of a held attachment is told it is ready and need not send pieces; for another
    // user the id is taken.
    if (const auto held = m_held.find(id); held != m_held.end()) {
        if (held->second.owner != owner) throw FakeApiError{409, "attachment_exists"};
        return FakeResponse::json({{"id", id}, {"ready", true}});
    }
    // A new start replaces a partial upload: the client sends the whole record again.
    m_pending[id] = upload;
    return FakeResponse::json({{"id", id}, {"ready", false}});
}

FakeResponse FakeAttachments::chunk(const FakeRequest& request) {
    const std::string owner = m_accounts.authenticate(request);
    const auto body = request.jsonBody();
    const auto it = m_pending.find(requireId(body));
    if (it == m_pending.end() || it->second.owner != owner) throw FakeApiError{404, "upload_not_found"};
    Upload& upload = it->second;
    // A repeated or skipped piece is refused. After pieces 0 and 1, index 2 alone is accepted.
    if (requireIntField(body, "index") != upload.nextIndex) throw FakeApiError{409, "chunk_out_of_order"};
    // With this option a bad character makes decoding fail; by default Qt would skip it and yield
    // other bytes.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(requireStringField(body, "data")),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxPieceBytes) {
        throw FakeApiError{400, "invalid_chunk"};
    }
    // Checked before appending, so a refused piece changes nothing. With a size of 100,000 and two
    // full pieces received (98,304), the third may hold at most 1,696 bytes.
    if (upload.received.size() + decoded.decoded.size() > upload.size) throw FakeApiError{400, "size_mismatch"};
    upload.received += decoded.decoded;
    ++upload.nextIndex;
    return FakeResponse::json({{"id", it->first}, {"received", upload.received.size()}});
}

// A failed check leaves the upload in m_pending, and a new start with the same id can replace it.
FakeResponse FakeAttachments::complete(const FakeRequest& request) {
    const std::string owner = m_accounts.authenticate(request);
    const std::string id = requireId(request.jsonBody());
    const auto it = m_pending.find(id);
    if (it == m_pending.end() || it->second.owner != owner) throw FakeApiError{404, "upload_not_found"};
    const Upload& upload = it->second;
    if (upload.received.size() != upload.size) throw FakeApiError{400, "size_mismatch"};
    const std::string digest =
        QCryptographicHash::hash(upload.received, QCryptographicHash::Sha256).toHex().toStdString();
    // toHex gives lowercase digits, so the digest declared at start must be lowercase to match.
    if (digest != upload.sha256) throw FakeApiError{400, "sha256_mismatch"};
    // upload refers to the entry in m_pending, so it must be copied before that entry is erased.
    m_held[id] = upload;
    m_pending.erase(it);
    return FakeResponse::json({{"id", id}, {"ready", true}});
}

FakeResponse FakeAttachments::download(const FakeRequest& request) {
    const std::string user = m_accounts.authenticate(request);
    const std::string id = requireQueryId(request);
    const auto it = m_held.find(id);
    // Unknown, unfinished and foreign attachments look alike to the caller.
    if (it == m_held.end() || !mayRead(id, it->second, user)) {
        throw FakeApiError{404, "attachment_not_found"};
    }
    const Upload& upload = it->second;
    const auto index = request.query("index");
    // Without an index the caller gets the description, from which it can work out how many pieces
    // to ask for.
    if (!index) {
        nlohmann::ordered_json info = {{"id", id}, {"chat_id", upload.chatId}};
        if (!upload.kind.empty()) info["kind"] = upload.kind;
        info["size"] = upload.size;
        info["sha256"] = upload.sha256;
        const FakeChats::Chat* chat = m_server.chats().find(upload.chatId);
        info["encrypted"] = chat && chat->mode == "dh";
        return FakeResponse::json(info);
    }
    // Nine digits at most keep stoll within range, and the product below stays under 5 * 10^13,
    // which fits 64 bits.
    static const std::regex number("^[0-9]{1,9}$");
    if (!std::regex_match(*index, number)) throw FakeApiError{400, "invalid_index"};
    const qsizetype offset = std::stoll(*index) * kMaxPieceBytes;
    // An empty attachment has no pieces, so even index 0 answers 404.
    if (offset >= upload.received.size()) throw FakeApiError{404, "chunk_not_found"};
    // mid stops at the end of the data: for 100,000 bytes, index 2 starts at 98,304 and yields
    // 1,696.
    const QByteArray piece = upload.received.mid(offset, kMaxPieceBytes);
    return FakeResponse::json({{"index", std::stoll(*index)}, {"data", piece.toBase64().toStdString()}});
}

// One matching ground is enough. The owner is tested first and so keeps access whatever the chat's
// membership; an attachment without a chat goes straight on to the messages.
bool FakeAttachments::mayRead(const std::string& id, const Upload& upload, const std::string& user) const {
    if (upload.owner == user) return true;
    if (!upload.chatId.empty() && m_server.chats().isMember(upload.chatId, user)) return true;
    return m_server.messages().carriesTo(id, user);
}

nlohmann::ordered_json FakeAttachments::save() const {
    return {{"held", saveUploads(m_held)}, {"pending", saveUploads(m_pending)}};
}

// Replaces both maps; uploads held before the load are dropped.
void FakeAttachments::load(const nlohmann::ordered_json& saved) {
    m_held = loadUploads(saved.at("held"));
    m_pending = loadUploads(saved.at("pending"));
}

}  // namespace tarvo::test
