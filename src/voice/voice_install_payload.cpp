/*
 * Reads the page's install request from a JSON value into a record that starts from its defaults
 * (both installs off, both names empty); read_record receives the record's name and the four key
 * bindings that fill it.
 */
#include "voice/voice_install_payload.h"

#include "common/json_record.h"

namespace veltrin {

VoiceInstallPayload VoiceInstallPayload::from_json(const json::Value& value) {
    VoiceInstallPayload p;
    json::read_record(value, "VoiceInstallPayload",
                      {
                          json::required("install_whisper", p.install_whisper),
                          json::required("whisper_model", p.whisper_model),
                          json::required("install_piper", p.install_piper),
                          json::required("piper_voice", p.piper_voice),
                      });
    return p;
}

}  // namespace veltrin
