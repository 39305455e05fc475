#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/calls/ring_tone.h"
#include "tarvo_messenger/calls/ringer.h"

namespace tarvo::test {
namespace {

// What the players of one test were asked, kept past their disposal.
struct PlayerLog {
    int made = 0;
    int disposed = 0;
    std::vector<QByteArray> played;
    int stops = 0;
    bool playFails = false;
};

class FakeRingPlayer : public RingPlayer {
public:
    explicit FakeRingPlayer(PlayerLog& log) : m_log(log) { ++m_log.made; }
    ~FakeRingPlayer() override { ++m_log.disposed; }
    void play(QByteArray wav) override {
        if (m_log.playFails) throw Error("No audio output");
        m_log.played.push_back(wav);
    }
    void stop() override { ++m_log.stops; }

private:
    PlayerLog& m_log;
};

RingPlayerFactory fakePlayers(PlayerLog& log) {
    return [&log] { return std::make_unique<FakeRingPlayer>(log); };
}

TEST(Ringer, EachRingHasANewPlayerLoopingTheToneUntilStopped) {
    PlayerLog log;
    Ringer ringer(fakePlayers(log));
    ringer.stop();  // nothing to stop
    EXPECT_EQ(log.made, 0);

    ringer.start();
    ASSERT_EQ(log.played.size(), 1u);
    EXPECT_EQ(log.played[0], ring_tone::wav());
    EXPECT_TRUE(ringer.isRinging());

    ringer.start();  // a new ring stops and disposes of the old player first
    EXPECT_EQ(log.made, 2);
    EXPECT_EQ(log.stops, 1);
    EXPECT_EQ(log.disposed, 1);

    ringer.stop();
    EXPECT_EQ(log.stops, 2);
    EXPECT_EQ(log.disposed, 2);
    EXPECT_FALSE(ringer.isRinging());
}

TEST(Ringer, APlayerThatCannotPlayIsIgnoredAndStillDisposed) {
    PlayerLog log;
    log.playFails = true;
    {
        Ringer ringer(fakePlayers(log));
        EXPECT_NO_THROW(ringer.start());
        EXPECT_EQ(log.made, 1);
    }
    EXPECT_EQ(log.disposed, 1);

    Ringer noPlayer([]() -> std::unique_ptr<RingPlayer> { throw Error("no audio"); });
    EXPECT_NO_THROW(noPlayer.start());
    EXPECT_FALSE(noPlayer.isRinging());
}

}  // namespace
}  // namespace tarvo::test
