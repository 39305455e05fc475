#include "tarvo_messenger/voice/audio_devices.h"

// The interfaces have no code of their own; their meta-object is compiled
// here, in an object of its own, so that the media plug-in links it alone.
#include "moc_audio_devices.cpp"
