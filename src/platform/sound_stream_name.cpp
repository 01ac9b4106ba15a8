#include "platform/sound_stream_name.h"

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kName = "Zelvo's MP3 Player"; // as the menu entry names the program
constexpr const char* kIcon = KORVANE_APP_ID;

void SetUnlessSet(const char* variable, const char* value) {
    setenv(variable, value, 0);
}

} // namespace

void NameSoundStream() {
    // PipeWire reads one object of properties for every stream the process makes; its roles are
    // capitalised, PulseAudio's are not.
    const std::string props =
        std::string("{ application.name = \"") + kName + "\" application.id = \"" + KORVANE_APP_ID +
        "\" application.icon-name = \"" + kIcon + "\" node.description = \"" + kName +
        "\" node.name = \"korvane\" media.name = \"" + kName + "\" media.role = \"Music\" }";
    SetUnlessSet("PIPEWIRE_PROPS", props.c_str());
    SetUnlessSet("PULSE_PROP_application.name", kName);
    SetUnlessSet("PULSE_PROP_application.id", KORVANE_APP_ID);
    SetUnlessSet("PULSE_PROP_application.icon_name", kIcon);
    SetUnlessSet("PULSE_PROP_media.role", "music");
}
