#pragma once

#include <QString>
#include <coroutine>
#include <vector>

#include "engine/secure_store.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo::test {

// A secure store whose calls wait at a gate until the test releases them, as
// a keyring's round trip does; calls started while it is held truly overlap,
// and the test can see how many reached the store. Starts held.
class GatedSecureStore : public SecureStore {
public:
    GatedSecureStore() = default;
    GatedSecureStore(const GatedSecureStore&) = delete;
    GatedSecureStore& operator=(const GatedSecureStore&) = delete;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // Lets every waiting call go on, in arrival order, from the event loop;
    // later calls pass straight through.
    void release();
    // Calls waiting at the gate now.
    int waiting() const { return static_cast<int>(m_waiting.size()); }
    // Calls that reached the store, gated or not, in arrival order ("read:key").
    const std::vector<QString>& calls() const { return m_calls; }

    // The values behind the gate; set up and inspect directly.
    MemorySecureStore& inner() { return m_inner; }

private:
    struct Gate {
        GatedSecureStore& store;
        bool await_ready() const noexcept { return store.m_open; }
        void await_suspend(std::coroutine_handle<> waiter) { store.m_waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    MemorySecureStore m_inner;
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiting;
    std::vector<QString> m_calls;
};

}  // namespace tarvo::test
