#include "tarvo_messenger/shell/navigator.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarvo {

Navigator::Navigator(QWidget* parent) : QWidget(parent), m_stack(new QStackedWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
}

Navigator::~Navigator() {
    // Awaiting pushes end with an empty value rather than hang on a lost signal.
    // The pages go now, not later: whatever they use (the desktop host, the
    // account's services) may be destroyed right after the navigator, before
    // a deferred delete would run their teardown.
    while (!m_routes.isEmpty()) {
        QPointer<QWidget> page = m_routes.last().page;
        removeTop({});
        delete page.data();
    }
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    const std::shared_ptr<RouteResult> result = add(page);
    const QVariant value = co_await qCoro(result.get(), &RouteResult::finished);
    co_return value;
}

void Navigator::replace(QWidget* page) {
    if (!m_routes.isEmpty()) removeTop({});
    add(page);
}

void Navigator::resetTo(QWidget* page) {
    while (!m_routes.isEmpty()) removeTop({});
    add(page);
}

bool Navigator::pop(QVariant result) {
    if (m_routes.size() < 2) return false;
    removeTop(result);
    return true;
}

QWidget* Navigator::pageParent() const {
    return m_stack;
}

QWidget* Navigator::current() const {
    return m_routes.isEmpty() ? nullptr : m_routes.last().page;
}

std::shared_ptr<RouteResult> Navigator::add(QWidget* page) {
    auto result = std::make_shared<RouteResult>();
    m_routes.append({page, result});
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    return result;
}

void Navigator::removeTop(const QVariant& result) {
    const Route route = m_routes.takeLast();
    m_stack->removeWidget(route.page);
    route.page->hide();
    // Later: the page may be the one whose slot asked to leave.
    route.page->setParent(nullptr);
    route.page->deleteLater();
    if (!m_routes.isEmpty()) m_stack->setCurrentWidget(m_routes.last().page);
    Q_EMIT route.result->finished(result);
}

}  // namespace tarvo
