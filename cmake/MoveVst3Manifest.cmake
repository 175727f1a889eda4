# Moves the VST3 manifest (Contents/Resources/moduleinfo.json) from the bundle that
# JUCE's post-build commands wrote it into ("from") into the bundle the module was
# linked into ("to"), then removes what is left of "from". Where the JUCE in use
# writes no manifest, a stale one in "to" is removed: a manifest must describe the
# module beside it.
#
# Usage: cmake -Dfrom=<bundle> -Dto=<bundle> -P MoveVst3Manifest.cmake

if(NOT from OR NOT to)
    message(FATAL_ERROR "usage: cmake -Dfrom=<bundle> -Dto=<bundle> -P MoveVst3Manifest.cmake")
endif()

set(manifest "Contents/Resources/moduleinfo.json")

if(EXISTS "${from}/${manifest}")
    file(MAKE_DIRECTORY "${to}/Contents/Resources")
    file(RENAME "${from}/${manifest}" "${to}/${manifest}")
else()
    file(REMOVE "${to}/${manifest}")
endif()

file(REMOVE_RECURSE "${from}")
