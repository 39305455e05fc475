#pragma once

#include <QWidget>
#include <memory>

// Sample message bubbles of every kind for the screenshots, opened by an
// account that never reaches a server.
namespace tarvo::screenshots {

class BubbleAccount;

// The account the samples are opened with; made once per run.
std::shared_ptr<BubbleAccount> makeBubbleAccount();
// Part 0: texts and posts; part 1: files, voice, location and states.
QWidget* bubbleSamples(BubbleAccount& account, int part);

}  // namespace tarvo::screenshots
