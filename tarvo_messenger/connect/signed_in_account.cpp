/*
 * Defines both special members where the owned types' headers are included, since unique_ptr needs
 * complete types to delete them.
 */
#include "tarvo_messenger/connect/signed_in_account.h"

#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

SignedInAccount::SignedInAccount() = default;
SignedInAccount::~SignedInAccount() = default;

}  // namespace tarvo
