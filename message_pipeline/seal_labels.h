#pragma once

// Fixed labels at the head of the JSON texts that are bound into seals
// (additional data, seal contexts). Both ends must use the same value, so a
// label never changes once vaults or messages carrying it exist.

namespace tarvo::seal_labels {

// Pad vault additional data: 15 ASCII characters.
inline constexpr char kOtpVault[] = "tarvo-otp-vault";
static_assert(sizeof(kOtpVault) - 1 == 15);

}  // namespace tarvo::seal_labels
