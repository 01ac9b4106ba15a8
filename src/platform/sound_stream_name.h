// The name, icon and media role under which the desktop's sound settings list the player's stream.
// The sound servers' ALSA plugins (PipeWire's and PulseAudio's) take a stream's properties from the
// environment when the device opens, so this runs first in main, before any thread is started.
#pragma once

// Sets PIPEWIRE_PROPS and PULSE_PROP_* for the program's own stream. A variable the user set
// already is left as it is: the user's configuration wins.
void NameSoundStream();
