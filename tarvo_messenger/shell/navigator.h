#pragma once

#include <QCoroFwd>
#include <QList>
#include <QVariant>
#include <QWidget>
#include <memory>

class QStackedWidget;

namespace tarvo {

class RouteResult;

// The window's one route stack: every screen is a page pushed on it, or put in
// place of the one on top. The navigator owns its pages and deletes a page
// once it leaves the stack.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // Shows page on top. Completes with the value the page is popped with; an
    // empty value when it is replaced, removed or the navigator goes. The
    // completion arrives from the event loop, never inside pop itself.
    // Coroutine: may resume after the caller is gone.
    QCoro::Task<QVariant> push(QWidget* page);
    // Puts page in place of the top page (or as the first page).
    void replace(QWidget* page);
    // Removes every page and shows page alone.
    void resetTo(QWidget* page);
    // Removes the top page with result; the first page is never removed, so
    // false when only one is left.
    bool pop(QVariant result = {});

    QWidget* current() const;
    int depth() const { return int(m_routes.size()); }
    // The parent to make a page with: a page born there joins the stack as it
    // is, where one made elsewhere is reparented, and reparenting a tree under
    // the application's style sheet repolishes every widget of it.
    QWidget* pageParent() const;

private:
    struct Route {
        QWidget* page;
        // Shared with an awaiting push, which resumes later (queued) and so
        // must keep the sender alive until then.
        std::shared_ptr<RouteResult> result;
    };
    std::shared_ptr<RouteResult> add(QWidget* page);
    void removeTop(const QVariant& result);

    QStackedWidget* m_stack = nullptr;
    QList<Route> m_routes;
};

// Completion of one route; an implementation detail of Navigator::push.
class RouteResult : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void finished(const QVariant& value);
};

}  // namespace tarvo
