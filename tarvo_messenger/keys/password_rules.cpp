/*
 * Measures the minimum in code points but the account maximum in UTF-8 bytes, so 40 Cyrillic
 * letters pass the first test and fail the second at 80 bytes.
 */
#include "tarvo_messenger/keys/password_rules.h"

#include "message_pipeline/encoding/text.h"

namespace tarvo {

namespace {

constexpr qsizetype kMinPasswordCodePoints = 12;
constexpr qsizetype kMaxAccountPasswordBytes = 72;

}  // namespace

bool isAcceptableAccountPassword(const QString& password) {
    return isStrongKeyPassword(password) && utf8Bytes(password).size() <= kMaxAccountPasswordBytes;
}

bool isStrongKeyPassword(const QString& password) {
    return codePointCount(password) >= kMinPasswordCodePoints;
}

}  // namespace tarvo
