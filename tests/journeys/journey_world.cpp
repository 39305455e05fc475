#include "tests/journeys/journey_world.h"

#include <QFile>

#include "tests/support/fake_bots.h"
#include "tests/support/fake_calls.h"
#include "tests/support/fake_community_bots.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_history_service.h"
#include "tests/support/fake_incoming_results.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_otp_service.h"
#include "tests/support/fake_outgoing_preparation.h"
#include "tests/support/fake_version.h"
#include "tests/support/test_tls.h"

namespace tarvo::test {

using namespace Qt::Literals::StringLiterals;

JourneyTest::JourneyTest() : server(std::make_unique<FakeTarvoServer>()) {
    // The development server's endpoint groups.
    FakeBots& bots = server->addGroup(std::make_unique<FakeBots>(*server));
    FakeCalls& calls = server->addGroup(std::make_unique<FakeCalls>(*server));
    server->addGroup(std::make_unique<FakeDevices>(*server));
    FakeDirectoryService& directory = server->addGroup(std::make_unique<FakeDirectoryService>(*server));
    directory.groupBotsForNew = true;
    calls.findChatsIn(directory);
    server->addGroup(std::make_unique<FakeCommunityBots>(*server, directory, bots));
    server->addGroup(std::make_unique<FakeIncomingResults>(*server));
    FakeMessageService& messages = server->addGroup(std::make_unique<FakeMessageService>(*server));
    server->addGroup(std::make_unique<FakeHistoryService>(*server, messages));
    server->addGroup(std::make_unique<FakeOtpService>(*server));
    server->addGroup(std::make_unique<FakeOutgoingPreparation>(*server));
    server->addGroup(std::make_unique<FakeVersion>(nlohmann::ordered_json(1)));

    m_caPath = m_dir.filePath(u"ca.pem"_s);
    QFile ca(m_caPath);
    if (!ca.open(QIODevice::WriteOnly) || ca.write(testCertificateAuthorityPem()) < 0) {
        throw std::runtime_error("cannot write the test CA");
    }
}

JourneyTest::~JourneyTest() {
    // The programs go before the server they talk to.
    m_people.clear();
}

Person& JourneyTest::person(const QString& name) {
    m_people.push_back(std::make_unique<Person>(log, server->origin(), m_caPath, name));
    Person& made = *m_people.back();
    log.step(name + u" starts the program"_s);
    made.start();
    return made;
}

void JourneyTest::registerBoth(Person& one, Person& other) {
    one.registerAccount();
    other.registerAccount();
}

}  // namespace tarvo::test
