// The stored account document, loaded and written back once.
#include "fuzz/fuzz_support.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

// Input that ends in an Error counts as properly rejected; any other exception leaves the function
// and stops the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    fuzz::ensureApplication();
    // Storage and requester are made anew for each input and declared before the client, which
    // uses them until it is destroyed.
    fuzz::MemoryStorage storage;
    fuzz::ScriptedRequester api;
    try {
        storage.stored = parseJson(fuzz::bytesOf(data, size));
        ReliableClient client(storage, api, fuzz::text(fuzz::kAlice));
        fuzz::await(client.load());
        client.snapshot();
        client.document().uploadIds();
        nlohmann::ordered_json state{{"fuzz", 1}};
        fuzz::await(client.saveModuleState(QStringLiteral("fuzz-v1"), std::move(state)));
    } catch (const Error&) {
    }
    return 0;
}
