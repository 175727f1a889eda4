#pragma once

/** The parameter ids, written out only here: the layout, block processing and the
    editor's attachments all take them from these constants. Hosts and saved
    projects find the parameters under exactly these ids. */
namespace ParamIDs
{
    inline constexpr const char* sensitivity = "sensitivity";
    inline constexpr const char* gateThresholdDb = "gateThresholdDb";
    inline constexpr const char* transpose = "transpose";
    inline constexpr const char* midiChannel = "midiChannel";
    inline constexpr const char* fixedVelocity = "fixedVelocity";
    inline constexpr const char* fixedVelocityValue = "fixedVelocityValue";
}
