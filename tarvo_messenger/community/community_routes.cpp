/*
 * Connects the community pages to the navigator. addCommunityPages() installs the catalogue and
 * info openers, while the bots page is reached from the info page's signal. Each opener is a
 * coroutine that creates a page, pushes it and waits on push() while the page's closeRequested
 * leads to pop(). They hold the navigator and directory as QPointers, because either may be
 * destroyed before a coroutine or slot runs.
 */
#include "tarvo_messenger/community/community_routes.h"

#include <QCoroTask>
#include <QVariant>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/chat/chat_pages.h"
#include "tarvo_messenger/community_screens.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/group_bot_settings.h"
#include "tarvo_messenger/shell/navigator.h"

namespace tarvo {

namespace {

QCoro::Task<void> showBots(QPointer<Navigator> navigator, QPointer<DirectoryController> directory, QString chatId,
                           bool manager) {
    // Checked before the directory is dereferenced: the info page may ask for bots after either
    // object is gone.
    if (!navigator || !directory) co_return;
    auto* page = new GroupBotSettings(*directory, chatId, manager);
    QObject::connect(page, &GroupBotSettings::closeRequested, navigator, [navigator] {
        if (navigator) navigator->pop();
    });
    const QVariant ignored = co_await navigator->push(page);
}

QCoro::Task<std::optional<QString>> showCatalog(QPointer<Navigator> navigator,
                                                QPointer<DirectoryController> directory) {
    if (!navigator || !directory) co_return std::nullopt;
    auto* page = new CommunityCatalogScreen(*directory);
    QObject::connect(page, &CommunityCatalogScreen::closeRequested, navigator, [navigator](const QVariant& key) {
        // The chosen key travels through pop() to the waiting push() below.
        if (navigator) navigator->pop(key);
    });
    const QVariant key = co_await navigator->push(page);
    const QString text = key.toString();
    // Closing without a choice gives a variant with no text, reported as no result instead of an
    // empty key.
    if (text.isEmpty()) co_return std::nullopt;
    co_return text;
}

QCoro::Task<void> showInfo(QPointer<Navigator> navigator, QPointer<DirectoryController> directory, QString chatId) {
    if (!navigator || !directory) co_return;
    auto* page = new CommunityInfoScreen(*directory, chatId);
    QObject::connect(page, &CommunityInfoScreen::closeRequested, navigator, [navigator] {
        if (navigator) navigator->pop();
    });
    QObject::connect(page, &CommunityInfoScreen::botsRequested, navigator,
                     [navigator, directory](const QString& id, bool manager) {
                         // A slot cannot await, so the coroutine is started on its own. showBots()
                         // takes the id by value, so it does not depend on the signal's argument
                         // after suspending.
                         launch(navigator.data(), showBots(navigator, directory, id, manager), {});
                     });
    const QVariant ignored = co_await navigator->push(page);
}

}  // namespace

void addCommunityPages(ChatScreenPages& pages, QPointer<Navigator> navigator) {
    pages.communityCatalog = [navigator](QWidget*, DirectoryController& directory) {
        // The reference becomes a QPointer here, which lets the coroutine notice a directory that
        // was destroyed.
        return showCatalog(navigator, &directory);
    };
    pages.communityInfo = [navigator](QWidget*, DirectoryController& directory, QString chatId) {
        return showInfo(navigator, &directory, std::move(chatId));
    };
}

}  // namespace tarvo
