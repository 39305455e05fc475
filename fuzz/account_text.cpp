// Any bytes as a stored account document's text: the scanner that checks it
// without parsing must accept exactly what the JSON parser accepts, and a
// document split from it must read and write as the parsed text.
#include <cstdlib>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/account/account_document.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/json_scanner.h"
#include "message_pipeline/errors.h"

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
            if (document->message(i) != messages->at(std::size_t(i))) std::abort();
        }
    }
    return 0;
}
