// The key backup text, up to the vault it carries. Opening the vault is left
// out: its key derivation is slow on purpose, and the key it holds is read
// by the JSON Web Key reader that the public_keys target covers.
#include "message_pipeline/dh/dh_backup.h"
#include "fuzz/fuzz_support.h"
#include "message_pipeline/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    try {
        dhVaultFromBackupText(QString::fromUtf8(fuzz::bytesOf(data, size)));
    } catch (const Error&) {
    }
    return 0;
}
