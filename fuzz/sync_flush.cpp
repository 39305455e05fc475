// Server answers to the account's client: a synchronisation page (first byte
// even) or a send acknowledgement (odd), each against a loaded document.
#include "fuzz/fuzz_support.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    if (size == 0) return 0;
    fuzz::ensureApplication();
    const bool flush = data[0] % 2 == 1;
    fuzz::MemoryStorage storage;
    storage.stored = fuzz::accountDocument(flush);
    fuzz::ScriptedRequester api;
    try {
        api.answer = parseJson(fuzz::bytesOf(data + 1, size - 1));
        ReliableClient client(storage, api, fuzz::text(fuzz::kAlice));
        fuzz::await(client.load());
        fuzz::await(flush ? client.flush() : client.synchronize());
    } catch (const Error&) {
    }
    return 0;
}
