#pragma once

namespace tarvo::test {

// Makes the throw-away test CA (once per process) and adds it to this process's
// default TLS configuration, so that only the tests trust the fake server.
void trustTestCertificateAuthority();

}  // namespace tarvo::test
