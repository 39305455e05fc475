// A development server for running the program by hand: the in-memory fake
// server on 127.0.0.1 with a throw-away CA, serving until it is stopped.
// Not part of the product. Usage:
//   tarvo_dev_server --ca <file for the CA's PEM> [--origin-file <file>]
// It prints the origin on the first line of its output once it is ready.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/fake_accounts.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_calls.h"
#include "tests/support/fake_community_bots.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_history_service.h"
#include "tests/support/fake_incoming_results.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_otp_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/fake_version.h"
#include "tests/support/test_tls.h"

namespace {

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    return bool(file.flush());
}

}  // namespace

int main(int argc, char** argv) {
    std::string caPath;
    std::string originPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--ca") == 0) caPath = argv[i + 1];
        if (std::strcmp(argv[i], "--origin-file") == 0) originPath = argv[i + 1];
    }
    if (caPath.empty()) {
        std::fprintf(stderr, "usage: %s --ca <file> [--origin-file <file>]\n", argv[0]);
        return 2;
    }

    // Block the stop signals before the server's threads start, so that only sigwait sees them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    using namespace tarvo::test;
    FakeTarvoServer server;
    FakeBots& bots = server.addGroup(std::make_unique<FakeBots>(server));
    FakeCalls& calls = server.addGroup(std::make_unique<FakeCalls>(server));
    server.addGroup(std::make_unique<FakeDevices>(server));
    FakeDirectoryService& directory = server.addGroup(std::make_unique<FakeDirectoryService>(server));
    directory.groupBotsForNew = true;
    // Calls are placed in the chats that the program creates through the directory.
    calls.findChatsIn(directory);
    server.addGroup(std::make_unique<FakeCommunityBots>(server, directory, bots));
    server.addGroup(std::make_unique<FakeIncomingResults>(server));
    FakeMessageService& messages = server.addGroup(std::make_unique<FakeMessageService>(server));
    // The timeline pages through the same messages.
    server.addGroup(std::make_unique<FakeHistoryService>(server, messages));
    server.addGroup(std::make_unique<FakeOtpService>(server));
    server.addGroup(std::make_unique<FakeVersion>(nlohmann::ordered_json(1)));

    const QByteArray ca = testCertificateAuthorityPem();
    const std::string origin = server.origin().toStdString();
    if (!writeFile(caPath, ca.toStdString()) || (!originPath.empty() && !writeFile(originPath, origin + "\n"))) {
        std::fprintf(stderr, "tarvo_dev_server: cannot write %s\n", caPath.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", origin.c_str(), caPath.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stops, &signal);
    return 0;
}
