#pragma once

#include <QWidget>
#include <memory>

// The call bar and the call history for the screenshots: four accounts on an
// in-process fake server, one call connected (alice and bob) and one ringing
// (carol calls dave), over media that only pretend.
namespace tarvo::screenshots {

class CallSamples;

// Made once per run; places the calls.
std::shared_ptr<CallSamples> makeCallSamples();
// Kind 0: the ringing bar of the callee; 1: the connected bar of the caller;
// 2: the caller's call history.
QWidget* callSample(CallSamples& samples, int kind);

}  // namespace tarvo::screenshots
