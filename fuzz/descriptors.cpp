// Received file and voice descriptors, voice audio and call signals.
#include "fuzz/fuzz_support.h"
#include "message_pipeline/attachments/call_payload.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/voice_note.h"
#include "message_pipeline/errors.h"

namespace {

// A tarvo::Error is the accepted way to refuse input. Anything else thrown leaves the target
// uncaught, and libFuzzer reports it as a crash.
template <typename Read>
void refusedOnlyAsOurs(Read read) {
    try {
        read();
    } catch (const tarvo::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString text = QString::fromUtf8(bytes);
    const QString id = fuzz::text(fuzz::kAttachmentId);
    // The input does not say whether it was encrypted, so both readers try it both ways. Results
    // are dropped, as only the manner of failure counts.
    for (const bool encrypted : {false, true}) {
        refusedOnlyAsOurs([&] { parseFile(text, encrypted, id); });
        refusedOnlyAsOurs([&] { parseVoice(text, encrypted, id); });
    }
    refusedOnlyAsOurs([&] { voiceDuration(bytes); });
    for (const char* type : {call_payload::kOffer, call_payload::kAnswer}) {
        refusedOnlyAsOurs([&] { call_payload::read(bytes, fuzz::text(type)); });
    }
    return 0;
}
