// A received envelope, opened by Bob through the pipeline with both seals
// (key agreement and pad) available.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/dh/dh_transform.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/otp/otp_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "message_pipeline/pipeline/message_types.h"

namespace {

using namespace tarvo;

// The unreachable co_return makes this a coroutine, so the StateError is kept in the task and
// surfaces when it is awaited, not at the call. Receiving is expected to do without a new row.
QCoro::Task<qint64> noRow(MessageContext) {
    throw StateError("No row");
    co_return 0;
}

QCoro::Task<void> anyRow(int, qint64, QString, QString) {
    co_return;
}

// Built on the first call and reused for each later input, so keys and pad are set up once per
// process.
const MessagePipeline& bobsPipeline() {
    static const MessagePipeline pipeline = [] {
        const QString chat = fuzz::text(fuzz::kChatId);
        auto dh = std::make_shared<DhTransform>(chat, fuzz::identity(2), fuzz::text(fuzz::kBob),
                                                fuzz::text(fuzz::kAlice), fuzz::identity(1).publicKey());
        // The same keys with an empty chat id: a second candidate beside the one tied to the fixed
        // chat.
        auto directDh = std::make_shared<DhTransform>(QString(), fuzz::identity(2), fuzz::text(fuzz::kBob),
                                                      fuzz::text(fuzz::kAlice), fuzz::identity(1).publicKey());
        auto otp = std::make_shared<OtpTransform>(OtpPad::parse(fuzz::padFile()), &noRow, &anyRow);
        return MessagePipeline({.availableTransforms = {dh, directDh, otp}});
    }();
    return pipeline;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    // Stays outside the try block, so a failure to build the pipeline is not mistaken for refused
    // input.
    const MessagePipeline& pipeline = bobsPipeline();
    try {
        MessageEnvelope envelope = MessageEnvelope::fromJson(parseJson(fuzz::bytesOf(data, size)));
        MessageContext context{fuzz::text(fuzz::kChatId), fuzz::text(fuzz::kAlice), fuzz::text(fuzz::kBob),
                               fuzz::text(fuzz::kClientMessageId)};
        const MessageDraft draft = fuzz::await(pipeline.receive(std::move(envelope), std::move(context)));
        // Opened content may be any bytes, so a draft that does not read as text is an ordinary
        // result.
        try {
            draft.text();
        } catch (const FormatError&) {
        }
    } catch (const Error&) {
    }
    return 0;
}
