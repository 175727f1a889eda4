# Sanitizer builds (clang): PINDRO_SANITIZERS names the sanitizers, for example
# "address;undefined" or "thread". Everything is compiled with them, JUCE's modules
# included, and every UndefinedBehaviorSanitizer finding aborts (no recovery), so
# that a report fails its test. With PINDRO_BUILD_FUZZERS the whole build also gets
# libFuzzer's coverage instrumentation.

set(PINDRO_SANITIZERS "" CACHE STRING
    "Sanitizers to build with (clang), e.g. \"address;undefined\" or \"thread\"; empty for none")

if(NOT PINDRO_SANITIZERS)
    return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PINDRO_SANITIZERS needs clang (set CMAKE_CXX_COMPILER=clang++)")
endif()

list(JOIN PINDRO_SANITIZERS "," pindro_sanitizer_list)
add_compile_options(-fsanitize=${pindro_sanitizer_list} -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=${pindro_sanitizer_list})

if(PINDRO_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# JUCE links the plug-in module with --no-undefined, so the module must name the
# AddressSanitizer runtime itself: binaries use the shared runtime, found through the
# folder the compiler keeps its runtimes in (the fuzz target alone links the static
# one, see fuzz/CMakeLists.txt).
if("address" IN_LIST PINDRO_SANITIZERS)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" --print-runtime-dir
        OUTPUT_VARIABLE pindro_sanitizer_runtime_dir
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE pindro_runtime_dir_result)

    if(NOT pindro_runtime_dir_result EQUAL 0 OR NOT IS_DIRECTORY "${pindro_sanitizer_runtime_dir}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not tell where its sanitizer runtimes are")
    endif()

    add_link_options(-shared-libsan "-Wl,-rpath,${pindro_sanitizer_runtime_dir}")
endif()
