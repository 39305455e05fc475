#include "tarvo_messenger/community/community_routes.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariant>

#include "message_pipeline/account/chat_key.h"
#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/community_screens.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/group_bot_settings.h"
#include "tarvo_messenger/shell/navigator.h"

namespace tarvo {

namespace {

QCoro::Task<void> showBots(QPointer<ChatScreen> screen, QPointer<Navigator> navigator, QString chatId, bool manager) {
    if (!screen || !navigator) co_return;
    auto* page = new GroupBotSettings(screen->controller().directory(), chatId, manager);
    QObject::connect(page, &GroupBotSettings::closeRequested, navigator, [navigator] {
        if (navigator) navigator->pop();
    });
    const QVariant ignored = co_await navigator->push(page);
}

QCoro::Task<void> showCatalog(QPointer<ChatScreen> screen, QPointer<Navigator> navigator) {
    if (!screen || !navigator || !screen->controller().isShown()) co_return;
    auto* page = new CommunityCatalogScreen(screen->controller().directory());
    QObject::connect(page, &CommunityCatalogScreen::closeRequested, navigator, [navigator](const QVariant& key) {
        if (navigator) navigator->pop(key);
    });
    const QVariant key = co_await navigator->push(page);
    if (!screen || !screen->controller().isShown()) co_return;
    if (const QString text = key.toString(); !text.isEmpty()) screen->controller().openChat(text);
}

QCoro::Task<void> showInfo(QPointer<ChatScreen> screen, QPointer<Navigator> navigator, QString key) {
    if (!screen || !navigator || !screen->controller().isShown() || !key.startsWith(ChatKey::kPrefix)) co_return;
    auto* page = new CommunityInfoScreen(screen->controller().directory(), key.mid(1));
    QObject::connect(page, &CommunityInfoScreen::closeRequested, navigator, [navigator] {
        if (navigator) navigator->pop();
    });
    QObject::connect(page, &CommunityInfoScreen::botsRequested, navigator,
                     [screen, navigator](const QString& chatId, bool manager) {
                         launch(navigator.data(), showBots(screen, navigator, chatId, manager), {});
                     });
    const QVariant ignored = co_await navigator->push(page);
    if (!screen || !screen->controller().isShown()) co_return;
    ChatScreenController& controller = screen->controller();
    if (!controller.directory().subscribed(key)) controller.showList();
    controller.sync();
}

}  // namespace

void connectCommunityPages(ChatScreen& screen, Navigator& navigator) {
    QPointer<ChatScreen> screenGuard(&screen);
    QPointer<Navigator> navigatorGuard(&navigator);
    QObject::connect(&screen, &ChatScreen::toolbarTriggered, &navigator,
                     [screenGuard, navigatorGuard](ToolbarControl control) {
                         if (control != ToolbarControl::Communities) return;
                         launch(navigatorGuard.data(), showCatalog(screenGuard, navigatorGuard), {});
                     });
    QObject::connect(&screen, &ChatScreen::communityInfoRequested, &navigator,
                     [screenGuard, navigatorGuard](const QString& key) {
                         launch(navigatorGuard.data(), showInfo(screenGuard, navigatorGuard, key), {});
                     });
}

}  // namespace tarvo
