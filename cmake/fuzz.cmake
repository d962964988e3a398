# The fuzz targets (fuzz/) need clang's libFuzzer, whatever compiler builds the launcher, so they
# are a project of their own, built here as an external project (not in the asan build). CTest
# runs each one for a few seconds (label "fuzz"); scripts/fuzz.sh runs them for long.
find_program(VELTRIN_CLANGXX NAMES clang++ clang++-14)
option(VELTRIN_FUZZ "Build the fuzz targets with clang and run each briefly in CTest" ON)
if(NOT VELTRIN_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "asan")
    # Off on request; the asan build is for the native tests under the launcher's own compiler.
elseif(VELTRIN_CLANGXX)
    include(ExternalProject)
    set(VELTRIN_FUZZ_BUILD_DIR ${CMAKE_BINARY_DIR}/fuzz)
    ExternalProject_Add(veltrin_fuzz
        SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
        BINARY_DIR ${VELTRIN_FUZZ_BUILD_DIR}
        CMAKE_GENERATOR Ninja
        CMAKE_ARGS -DCMAKE_CXX_COMPILER=${VELTRIN_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
        BUILD_ALWAYS ON
        INSTALL_COMMAND "")
    foreach(target json_record config_view pending_update log_line oauth_callback token_file
            build_output voice_names temp_name)
        add_test(NAME fuzz_${target}
            COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh --build-dir ${VELTRIN_FUZZ_BUILD_DIR}
                    --no-build --time 3 ${target})
        set_tests_properties(fuzz_${target} PROPERTIES LABELS fuzz TIMEOUT 120)
    endforeach()
else()
    # The README's test command installs clang, so a missing one is a broken set-up, not a choice.
    message(FATAL_ERROR "The fuzz targets need clang++: run scripts/install-deps.sh test, "
        "or configure with -DVELTRIN_FUZZ=OFF to build without them")
endif()
