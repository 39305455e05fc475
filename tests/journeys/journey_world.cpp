#include "tests/journeys/journey_world.h"

#include <QFile>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_version.h"
#include "tests/support/test_tls.h"

namespace tarvo::test {

using namespace Qt::Literals::StringLiterals;

JourneyTest::JourneyTest() : server(std::make_unique<FakeTarvoServer>()) {
    // A failed wait tells where every program stood, so a log alone explains it.
    log.setSituation([this] {
        QStringList people;
        for (const auto& one : m_people) people << one->situation();
        return people.join(u"\n"_s);
    });
    // As the development server sets its world up.
    server->withLock([&] {
        server->directory().groupBotsForNew = true;
        server->version().setVersion(nlohmann::ordered_json(1));
    });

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
