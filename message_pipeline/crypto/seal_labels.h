#pragma once

#include <string_view>

// Fixed labels at the head of every text that is mixed into a seal. They tell
// the seals apart by role, so that bytes made for one role never verify in
// another. Both ends must use the same values: never change one after release.
namespace tarvo::seal_labels {

// HKDF info of the Diffie-Hellman message key (36 bytes, followed by a zero byte).
inline constexpr std::string_view kDhKdfInfo = "tarvo-dh-p256-hkdf-sha256-aes-gcm-v1";
// Seal context of a Diffie-Hellman message (18 characters, followed by the
// transform version and a colon).
inline constexpr std::string_view kDhContext = "tarvo-dh-context-v";
// First element of a Diffie-Hellman message's additional data (17 characters).
inline constexpr std::string_view kDhEnvelope = "tarvo-dh-envelope";
// First element of a Diffie-Hellman key vault's additional data (14 characters).
inline constexpr std::string_view kDhVault = "tarvo-dh-vault";

static_assert(kDhKdfInfo.size() == 36);
static_assert(kDhContext.size() == 18);
static_assert(kDhEnvelope.size() == 17);
static_assert(kDhVault.size() == 14);

// Pad vault additional data: 15 ASCII characters.
inline constexpr char kOtpVault[] = "tarvo-otp-vault";
static_assert(sizeof(kOtpVault) - 1 == 15);

// First element of a file attachment's additional data (10 characters).
inline constexpr std::string_view kFile = "tarvo-file";
// First element of a voice note's additional data (11 characters).
inline constexpr std::string_view kVoice = "tarvo-voice";
static_assert(kFile.size() == 10);
static_assert(kVoice.size() == 11);

}  // namespace tarvo::seal_labels
