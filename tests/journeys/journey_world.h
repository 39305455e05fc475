#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "tests/journeys/journey.h"
#include "tests/support/fake_server.h"

namespace tarvo::test {

// The server a newcomer meets (the development server's world) and the people
// using it; every journey starts from an empty world.
class JourneyTest : public ::testing::Test {
protected:
    JourneyTest();
    ~JourneyTest() override;

    // A person with their own computer, program started and on the sign-in form.
    Person& person(const QString& name);
    // Both registered and on their chat screens.
    void registerBoth(Person& one, Person& other);

    JourneyLog log;
    std::unique_ptr<FakeTarvoServer> server;

private:
    QTemporaryDir m_dir;
    QString m_caPath;
    std::vector<std::unique_ptr<Person>> m_people;
};

}  // namespace tarvo::test
