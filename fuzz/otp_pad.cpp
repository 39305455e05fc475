// Pad files as imported.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_pad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    try {
        const OtpPad pad = OtpPad::parse(SecretBytes(reinterpret_cast<const char*>(data), qsizetype(size)));
        // The stored form of an accepted pad is a pad file of the same pad.
        if (OtpPad::parse(pad.fileText()).fingerprint() != pad.fingerprint()) std::abort();
    } catch (const Error&) {
    }
    return 0;
}
