# Shared JUCE settings and the small JUCE libraries that the project's binaries link.
#
# JUCE modules are compiled into exactly one library per binary:
#   - the plug-in's shared code (source/CMakeLists.txt) for the plug-in and its tests,
#   - pindro_juce_basics (below) for binaries that only need the analysis code,
#   - the host tool's own target (tools/CMakeLists.txt).
# Our static libraries (pindro_analysis) only see JUCE's headers, so linking them
# never brings a second copy of a module into a binary.

# Settings that every compilation of JUCE code in this project shares, so that the
# headers describe the same classes everywhere.
add_library(pindro_juce_config INTERFACE)
target_compile_definitions(pindro_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# JUCE's and the VST3 SDK's headers are the framework's: every target of ours sees them
# as system headers, so our warning flags report our own code only. The SDK's folder
# is the one the JUCE in use keeps it in (JUCE 8.0.11 moved it into
# juce_audio_processors_headless).
add_library(pindro_juce_system_includes INTERFACE)
target_include_directories(pindro_juce_system_includes SYSTEM INTERFACE
    "${JUCE_MODULES_DIR}"
    "$<TARGET_PROPERTY:juce::juce_vst3_headers,INTERFACE_INCLUDE_DIRECTORIES>")

# JUCE's headers for juce_core and juce_audio_basics, without any module sources.
add_library(pindro_juce_headers INTERFACE)
target_compile_definitions(pindro_juce_headers INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1)
target_link_libraries(pindro_juce_headers INTERFACE pindro_juce_config pindro_juce_system_includes)

# juce_core and juce_audio_basics compiled once, for the analysis tests and benchmarks.
add_library(pindro_juce_basics STATIC)
target_link_libraries(pindro_juce_basics
    PRIVATE
        juce::juce_audio_basics
        pindro_juce_config
    PUBLIC
        pindro_juce_system_includes
        juce::juce_recommended_config_flags)
set_target_properties(pindro_juce_basics PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Warnings for our own code, in one place: JUCE's recommended set plus what we add.
# Targets made of our sources alone link pindro_warnings; the two that also compile
# JUCE's module sources (the plug-in's shared code, the host library) give the same
# flags to their own files with pindro_warn_own_sources(), so that JUCE's sources keep
# their own settings.
set(PINDRO_EXTRA_WARNINGS
    "$<$<CXX_COMPILER_ID:GNU,Clang,AppleClang>:-Wconversion;-Wnon-virtual-dtor>")

add_library(pindro_warnings INTERFACE)
target_link_libraries(pindro_warnings INTERFACE juce::juce_recommended_warning_flags)
target_compile_options(pindro_warnings INTERFACE ${PINDRO_EXTRA_WARNINGS})

function(pindro_warn_own_sources target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(own)

    foreach(source IN LISTS sources)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" inSources)
        string(FIND "${path}" "${PROJECT_BINARY_DIR}/" inBuild)

        if(inSources EQUAL 0 AND NOT inBuild EQUAL 0 AND path MATCHES "\\.(c|cpp|mm)$")
            list(APPEND own "${path}")
        endif()
    endforeach()

    set_source_files_properties(${own} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS
        "$<TARGET_PROPERTY:juce::juce_recommended_warning_flags,INTERFACE_COMPILE_OPTIONS>;${PINDRO_EXTRA_WARNINGS}")
endfunction()
