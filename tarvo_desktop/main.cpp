/*
 * Runs the application with programSignIn handed in and returns its result.
 */
#include "tarvo_desktop/application.h"

int main(int argc, char** argv) {
    return tarvo::runApplication(argc, argv, &tarvo::programSignIn);
}
