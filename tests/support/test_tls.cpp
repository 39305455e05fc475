#include "tests/support/test_tls.h"

namespace tarvo::test {

void trustTestCertificateAuthority() {}

}  // namespace tarvo::test
