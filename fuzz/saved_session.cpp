// The saved session text as read back from the platform's secure store.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/session/saved_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    try {
        const SavedSession session = SavedSession::decode(QString::fromUtf8(tarvo::fuzz::bytesOf(data, size)));
        if (SavedSession::decode(session.encode()) != session) std::abort();
    } catch (const Error&) {
    }
    return 0;
}
