#include "tarvo_desktop/application.h"
#include "tarvo_messenger/connect/connect_screen.h"

int main(int argc, char** argv) {
    return tarvo::runApplication(argc, argv, [](const tarvo::SignInServices& services) {
        tarvo::ConnectEnvironment environment;
        environment.secureStore = services.secureStore;
        environment.supportFolder = services.supportFolder;
        environment.defaultServer = services.defaultServer;
        environment.openUrl = services.openUrl;
        environment.device = services.device;
        return tarvo::signInScreenFactory<tarvo::ConnectScreen>(std::move(environment));
    });
}
