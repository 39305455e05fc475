// Any bytes as a stored account document's text: the scanner that checks it
// without parsing must accept exactly what the JSON parser accepts, a
// document split from it must read and write as the parsed text, and each
// stored record's split reads must say what the same reads of its parse say.
#include <cstdlib>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/json_scanner.h"
#include "message_pipeline/errors.h"

namespace {

// Reads of a fresh record (nothing parsed yet) against its parse.
void checkSplitReads(const tarvo::StoredMessage& stored, const nlohmann::ordered_json& record) {
    using namespace tarvo;
    namespace keys = account_keys;
    for (const char* key : {keys::kId, keys::kSenderId, keys::kRecipientId, keys::kChatId, keys::kChatType}) {
        if (message_record::optionalText(stored, key) != message_record::optionalText(record, key)) std::abort();
    }
    if (message_record::sequence(stored) != message_record::sequence(record)) std::abort();
    const auto metadata = record.is_object() ? record.find(keys::kMetadataOnly) : record.end();
    const bool metadataOnly = metadata != record.end() && metadata->is_boolean() && metadata->get<bool>();
    if (stored.isMetadataOnly() != metadataOnly) std::abort();
    for (const char* transform : {"dh-p256", "tarvo-otp"}) {
        if (message_record::hasTransform(stored, transform) != message_record::hasTransform(record, transform)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool scanned = true;
    try {
        JsonScanner scanner(text);
        scanner.skipValue();
        scanner.finish();
    } catch (const FormatError&) {
        scanned = false;
    }
    nlohmann::ordered_json parsed;
    bool valid = true;
    try {
        parsed = parseJson(fuzz::bytesOf(data, size));
    } catch (const FormatError&) {
        valid = false;
    }
    if (scanned != valid) std::abort();

    std::optional<AccountDocument> document;
    try {
        document.emplace(AccountDocument::fromText(text));
    } catch (const FormatError&) {
        if (valid) std::abort();
    } catch (const TypeError&) {
        if (!valid || parsed.is_object()) std::abort();
    }
    if (!document) return 0;
    if (!valid || !parsed.is_object()) std::abort();
    // The document is the parsed text, and every record parses when read.
    if (document->toJson() != parsed || parseJson(document->toBytes()) != parsed) std::abort();
    const auto messages = parsed.find("messages");
    if (messages != parsed.end() && messages->is_array()) {
        for (qsizetype i = 0; i < document->messageCount(); ++i) {
            const nlohmann::ordered_json& record = messages->at(std::size_t(i));
            const StoredMessage& stored = document->storedMessage(i);
            if (stored.isPlain()) checkSplitReads(stored, record);
            if (document->message(i) != record) std::abort();
            if (!stored.isPlain()) checkSplitReads(stored, record);
        }
    }
    return 0;
}
