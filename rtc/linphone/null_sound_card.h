// A silent sound card for machines without audio hardware (servers, CI):
// its capture side produces silence at the pace of the media ticker and its
// playback side swallows what it is given.
#pragma once

struct _MSFactory;

namespace qen::lin {

// The card's device id once registered with a core.
inline constexpr const char* kNullCardId = "Null: null";

// Registers the card's driver with the factory's sound card manager (once per
// factory); the caller then reloads the core's sound devices.
void RegisterNullSoundCard(_MSFactory* factory);

}  // namespace qen::lin
