#pragma once

#include <QCoroFwd>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/async/single_flight.h"

namespace tarvo {

class ApiRequester;

// The latest processing result of one watched message: a result object, or
// null while there is none. Tells its listeners only about real changes.
class ProcessingResult : public QObject {
    Q_OBJECT

public:
    ~ProcessingResult() override;

    // A copy of the result object, or null.
    nlohmann::ordered_json value() const;

Q_SIGNALS:
    void changed();

private:
    friend class IncomingProcessing;
    ProcessingResult();
    // The compact JSON text of the value.
    QByteArray text() const;
    // Emits changed() only when the JSON text differs from the current one.
    void setValue(const nlohmann::ordered_json& value);

    std::unique_ptr<nlohmann::ordered_json> m_value;
};

// Fetches what server-side processing made of the incoming messages on screen.
// Views watch a message id while they show it and read its ProcessingResult;
// while anything is watched the server is asked every interval, at most 50
// ids a time, taking the watched ids in turn. A server without the service
// (404, or "enabled" false) switches the polling off for good.
class IncomingProcessing : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollInterval{5000};
    static constexpr int kBatchSize = 50;

    // transport must outlive this object.
    explicit IncomingProcessing(ApiRequester& transport, std::chrono::milliseconds interval = kPollInterval,
                                QObject* parent = nullptr);
    ~IncomingProcessing() override;

    // Starts watching id and returns its result; polls soon after. Every call
    // must be matched by one unwatch of the same id.
    std::shared_ptr<ProcessingResult> watch(const QString& messageId);
    // Ends one watch; the last one drops the id and its result.
    void unwatch(const QString& messageId);

    // One request for the next batch of watched ids. Never fails; returns at
    // once while a request runs, once switched off, or when nothing is watched.
    // Coroutine: may resume after this object is gone.
    QCoro::Task<void> poll();

    // The watched ids in the order they were first watched.
    QStringList watchedIds() const { return m_order; }
    bool isPolling() const { return m_timer.isActive(); }
    bool isDisabled() const { return m_disabled; }

private:
    struct Watch {
        int count = 0;
        std::shared_ptr<ProcessingResult> result;
    };

    void startPoll();
    QStringList nextBatch();
    QCoro::Task<void> fetch(QStringList batch);
    void apply(const QStringList& batch, const nlohmann::ordered_json& answer);

    ApiRequester& m_transport;
    QHash<QString, Watch> m_watches;
    QStringList m_order;
    QTimer m_timer;
    SingleFlight<void> m_flight;
    bool m_disabled = false;
    qsizetype m_offset = 0;
};

}  // namespace tarvo
