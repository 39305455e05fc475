// Any bytes: one JSON text in strict UTF-8, or FormatError.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    nlohmann::ordered_json json;
    try {
        json = parseJson(bytes);
    } catch (const FormatError&) {
        return 0;
    }
    // Accepted bytes are UTF-8 and read the same through the text overload,
    // and the compact form reads back as the same value and the same text.
    if (parseJson(QString::fromUtf8(bytes)) != json) std::abort();
    const QByteArray compact = jsonBytes(json);
    const nlohmann::ordered_json again = parseJson(compact);
    if (again != json || jsonBytes(again) != compact) std::abort();
    return 0;
}
